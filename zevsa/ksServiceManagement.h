// ksServiceManagement: the attendant's hands on the other services of the gateway -
// whether one starts with the machine, its state, asking to start or stop it, how
// that request has ended, and killing a service that no longer answers.
//
// The service control manager is the platform's ServiceManager. Start and stop only
// ask: the manager works on the request under its own time-outs while the
// attendant's passes go on, and SvcOutcome tells, in a later pass, how it ended.
//
// Only the local machine is supported: a non-empty machine name reads as a state
// that cannot be read (-1) and makes start and stop fail.
//
// Threads: the attendant's service thread; nothing here waits for a service.
// Failure: nothing raises; every failure is the result (false, -1, Refused).
#pragma once

#include <string>

#include "platform/ServiceManager.h"

namespace zev {

// What became of a request at the moment it was made.
enum class TSvcRequest {
  Refused,      // not made, or the manager refused it
  Accepted,     // the manager works on it: follow it with SvcOutcome
  AlreadyDone,  // a stop of a service found stopped
};

class TServiceControl {
 public:
  explicit TServiceControl(ServiceManager& manager);

  // True when the service is configured to start with the machine.
  bool SvcIsAutoStart(const std::string& service);
  // The ServiceState number of the service, or -1 (not installed, unreadable, or a
  // remote machine).
  int SvcGetState(const std::string& machine, const std::string& service);
  // Asks the manager to start a stopped service. A service that is not stopped
  // (running, or on its way somewhere) refuses the start, as the Windows service
  // manager does, although the managers here would take it as done.
  TSvcRequest SvcStart(const std::string& machine, const std::string& service);
  // Asks the manager to stop the service; a refused stop of a service that reads
  // stopped is AlreadyDone.
  TSvcRequest SvcStop(const std::string& machine, const std::string& service);
  // True when the service stays stopped because it refused to start for its
  // settings (exit status 78); false when that cannot be told.
  bool SvcRefusedForSettings(const std::string& service);
  // How the latest start or stop of the service has ended so far; never waits.
  ServiceRequestOutcome SvcOutcome(const std::string& service);
  // Ends the processes of a service that no longer answers: the program
  // `executable` ("ZEVdist.exe") of the service. When the directory (a configured
  // path, BinPath) holds an executable "pskill", the operator chose that tool: it
  // is started, in that directory, with the arguments `executable` and
  // "-nobanner", and not waited for; true when it could be started. Otherwise the
  // manager kills the service (true when it could send the signal); a manager that
  // cannot leaves it to the built-in killer, which signals the program's processes
  // of this gateway (same user, same state root): true when at least one was
  // signalled.
  bool SvcKill(const std::string& directory, const std::string& executable,
               const std::string& service);

 private:
  ServiceState ReadState(const std::string& service);

  ServiceManager& FManager;
};

}  // namespace zev
