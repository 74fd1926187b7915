// ServiceManager: the service control manager of this machine - whether a service
// starts with the machine, its state, and requests to start or stop it. Backends:
// systemd (systemctl with an argument vector, never a shell), supervisord (its
// control interface), and none (every service reads as not installed). The
// attendant gets one handed in, like the clock.
//
// Names: a gateway service name ("ZEVdist", "ZEVsrv", ...) is the supervisord
// program name as written and, in lower case with ".service", the systemd unit
// (zevdist.service); a name that ends in a unit type (".service", ...) is the
// systemd unit as written.
//
// Start and stop are followed without waiting: a request returns at once and the
// caller asks RequestOutcome in later passes until the manager has finished the
// request under its own time-outs. Nothing here sleeps or polls.
//
// Threads: one caller at a time (the attendant's service thread). Failure: no
// operation raises; a state that cannot be read is Unknown, a request that fails
// returns false.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/Status.h"

namespace zev {

// The numbers of the Windows service control manager, which the gateway's logic
// and log lines use.
enum class ServiceState : int {
  Unknown = -1,  // not installed, or the state cannot be read
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
};

// How the latest start or stop request of a service has ended so far.
enum class ServiceRequestOutcome {
  None,     // no request known for the service (none made, or a manager restart)
  Pending,  // the manager still works on it
  Done,     // the goal was reached: running after a start, stopped after a stop
  Failed,   // the manager gave up (its own time-out, the program exited, ...)
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // "systemd", "supervisord" or "none", for the start-up log line.
  virtual std::string Name() const = 0;
  // True when the service is configured to start with the machine (systemd:
  // enabled; supervisord: autostart).
  virtual bool IsAutoStart(const std::string& service) = 0;
  virtual ServiceState GetState(const std::string& service) = 0;
  // Ask the manager to start or stop the service without waiting for it; false when
  // the request was refused or could not be made.
  virtual bool RequestStart(const std::string& service) = 0;
  virtual bool RequestStop(const std::string& service) = 0;
  // The outcome of the latest RequestStart or RequestStop of the service. The
  // default reads the state: Done when it is the goal, Pending otherwise; a
  // backend that can see its requests end overrides it.
  virtual ServiceRequestOutcome RequestOutcome(const std::string& service);
  // SIGKILL to every process of the service, through the manager (systemd:
  // KillUnit; supervisord: signalProcess). False when it could not be sent or the
  // manager cannot; the caller then has no other way than a configured tool.
  virtual bool Kill(const std::string& service);
  // True when the service is stopped because its latest run refused to start for
  // its settings (exit status 78, EX_CONFIG) and it has not run since: starting it
  // again mends nothing until an operator has changed them, and the service
  // manager itself leaves it stopped. False (the default) when the manager cannot
  // tell.
  virtual bool RefusedForSettings(const std::string& service) {
    (void)service;
    return false;
  }
  // True when Kill can reach the processes of a service; false (the default) when
  // this manager has no way to, so the caller must find them itself.
  virtual bool CanKill() const { return false; }

 protected:
  // The goal of the latest request per service, for the default RequestOutcome;
  // RequestStart/RequestStop implementations call NoteRequest when accepted.
  void NoteRequest(const std::string& service, ServiceState goal);

 private:
  std::map<std::string, ServiceState> FRequestGoals;
};

// The systemd unit of a gateway service: the name in lower case with ".service";
// a name with a unit type suffix ("elasticsearch.service", "Api.service") as it is.
std::string SystemdUnitName(const std::string& service);

// The backend a ZEV_SERVICE_MANAGER value names: "systemd",
// "supervisord:/path/to/supervisord.conf" or "none"; "" detects (systemd when
// /run/systemd/system exists, otherwise none). nullptr with *status on a value it
// does not know.
std::unique_ptr<ServiceManager> MakeServiceManager(const std::string& choice,
                                                   Status* status = nullptr);
// MakeServiceManager with the environment's ZEV_SERVICE_MANAGER.
std::unique_ptr<ServiceManager> SystemServiceManager(Status* status = nullptr);

}  // namespace zev
