// SystemdServiceManager: the systemd backend of ServiceManager, speaking to the
// manager over D-Bus (SystemdBus); no program is started for any operation.
//
// A service is the unit SystemdUnitName gives. Its state and start type are unit
// properties (LoadState, ActiveState, SubState, UnitFileState), read together in
// one round trip on the unit's object (found once with LoadUnit). IsAutoStart keeps
// what it read for the GetState of the same unit that follows it at once, so the
// attendant's pass costs one round trip per unit.
//
// Start and stop are StartUnit and StopUnit in mode "replace"; the job they return
// is followed by the manager's JobRemoved signal: its result "done" is Done, any
// other (failed, timeout, canceled, dependency, ...) Failed. So a start is judged
// under the unit's own time-outs (TimeoutStartSec, ...), however long they are.
// When the connection is lost while a job is pending, its signal may have gone
// with it: on the next connection the job is looked for; still there, it is
// followed on; gone, the unit's state decides (the goal reached: Done, otherwise
// Failed). Kill is KillUnit with SIGKILL to all processes of the unit.
//
// A service name that systemd could read as something else (empty, a leading "-",
// a "/", a control character or a blank) is refused without a call: the state
// reads Unknown, the request returns false.
//
// Threads: one caller at a time, like every ServiceManager. Failure: nothing
// raises; each call is bounded by the connection's time-out (SystemdBus).
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "platform/ServiceManager.h"
#include "platform/SystemdBus.h"

namespace zev {

class SystemdServiceManager final : public ServiceManager {
 public:
  // The address from ZEV_SYSTEMD_BUS, the system bus when unset.
  SystemdServiceManager();
  explicit SystemdServiceManager(SystemdBusOptions options);

  std::string Name() const override { return "systemd"; }
  // True when UnitFileState is "enabled"; "static", "alias", "enabled-runtime" and
  // the rest do not start with the machine by our choice.
  bool IsAutoStart(const std::string& service) override;
  // active and reloading: Running (a reload keeps the service serving, and the
  // manager bounds it by its own time-out); activating: StartPending, but Stopped
  // in SubState auto-restart (the program has exited and the manager only waits
  // to start it again, as the Windows service manager reports such a service);
  // deactivating: StopPending; inactive and failed: Stopped; an unknown unit, a
  // failed read or another ActiveState: Unknown.
  ServiceState GetState(const std::string& service) override;
  bool RequestStart(const std::string& service) override;
  bool RequestStop(const std::string& service) override;
  ServiceRequestOutcome RequestOutcome(const std::string& service) override;
  bool Kill(const std::string& service) override;
  bool CanKill() const override { return true; }
  bool RefusedForSettings(const std::string& service) override;

 private:
  struct TUnitProperties {
    std::string LoadState, ActiveState, SubState, UnitFileState;
  };
  struct TPrimed {
    TUnitProperties Properties;
    std::chrono::steady_clock::time_point ReadAt;
  };
  struct TJob {
    std::string Path;
    ServiceState Goal;
    uint64_t Generation;  // the connection its JobRemoved comes on
    ServiceRequestOutcome Outcome = ServiceRequestOutcome::Pending;
  };

  bool ReadUnit(const std::string& unit, TUnitProperties& properties);
  bool UnitPath(const std::string& unit, std::string& path);
  bool RequestJob(const char* method, const std::string& service, ServiceState goal);
  void OnJobRemoved(const std::string& job, const std::string& result);
  void LookForLostJob(const std::string& service, TJob& job);

  SystemdBus FBus;
  std::map<std::string, std::string> FUnitPaths;  // unit -> its object path
  std::map<std::string, TPrimed> FPrimed;         // unit -> read by IsAutoStart
  std::map<std::string, TJob> FJobs;              // service -> its latest request
};

}  // namespace zev
