// SupervisordServiceManager: the ServiceManager backend for supervisord. It speaks
// supervisord's XML-RPC interface over the unix socket that the [unix_http_server]
// section of the configuration names (SupervisordClient), so a state or a request
// costs one local round trip and no process start, each bounded in time.
//
// States (getProcessInfo): RUNNING is Running, STOPPING StopPending; STOPPED,
// EXITED and FATAL are Stopped. A program that dies within its startsecs is
// retried by supervisord (BACKOFF, then STARTING again) until it gives up (FATAL):
// such a crash loop reads as Stopped, as Windows' service manager reports a service
// that keeps failing, so the attendant restarts it rather than counting a start
// as pending and then killing a process that is not there. STARTING is
// StartPending, unless the program has been seen in BACKOFF since it last settled
// (RUNNING, STOPPING, STOPPED, EXITED, FATAL) or since the latest start request.
// A program supervisord does not know (BAD_NAME), or no answer, is Unknown.
//
// Requests return at once (startProcess and stopProcess with wait=false);
// RequestOutcome follows them with getProcessInfo in later calls:
//   start: Pending while STARTING or BACKOFF (supervisord still retries), Done at
//          RUNNING, Failed at FATAL or once the program has ended (EXITED,
//          STOPPED, STOPPING) after the request;
//   stop:  Pending while STOPPING, Done at STOPPED, EXITED or FATAL, Failed when
//          the program runs again (someone else started it).
// Done and Failed stay until the next request. While supervisord does not answer
// a request is Pending (the caller's own limit decides); a program that has gone
// from supervisord's configuration makes it Failed.
//
// Faults: ALREADY_STARTED on a start counts as accepted (the program runs or is on
// its way); on a program in BACKOFF the start is made anew at once (stopProcess,
// which takes BACKOFF to STOPPED, then startProcess) instead of waiting for
// supervisord's next retry. SPAWN_ERROR (the program died at once) is accepted
// too: its outcome follows supervisord's retries to Failed. NOT_RUNNING on a stop
// counts as accepted (the goal is there). Any other fault (BAD_NAME, NO_FILE,
// NOT_EXECUTABLE, ...) or no answer refuses the request: false, and the service's
// RequestOutcome is None. Kill is signalProcess(name, "KILL"); NOT_RUNNING counts
// as done there too (no process of the program is left to kill).
//
// IsAutoStart is the program's autostart in getAllConfigInfo.
//
// Threads: the attendant's service thread. Failure: nothing raises.
#pragma once

#include <memory>
#include <string>

#include "platform/ServiceManager.h"

namespace zev {

// configFile: the supervisord.conf whose [unix_http_server] file= gives the socket.
// A service name is the program name as written ([program:ZEVdist]); a name with a
// character outside [A-Za-z0-9._-] is refused, so it cannot address a group or
// another process.
std::unique_ptr<ServiceManager> MakeSupervisordServiceManager(const std::string& configFile);

}  // namespace zev
