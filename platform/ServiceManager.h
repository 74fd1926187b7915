// ServiceManager: the service control manager of this machine - whether a service
// starts with the machine, its state, and requests to start or stop it. Backends:
// systemd (systemctl with an argument vector, never a shell), supervisord (its
// control interface), and none (every service reads as not installed). The
// attendant gets one handed in, like the clock.
//
// Names: a gateway service name ("ZEVdist", "ZEVsrv", ...) is the supervisord
// program name as written and, in lower case with ".service", the systemd unit
// (zevdist.service).
//
// Threads: one caller at a time (the attendant's service thread). Failure: no
// operation raises; a state that cannot be read is Unknown, a request that fails
// returns false.
#pragma once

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
};

// The systemd unit of a gateway service: the name in lower case with ".service".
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
