// SystemdServiceManager: the systemd backend of ServiceManager. Every operation
// runs systemctl from PATH with an argument vector (never a shell) on the unit
// SystemdUnitName gives. A service name that systemctl could read as an option or
// a path (empty, a leading "-", a "/", a control character or a blank) is refused
// without running anything: the state reads Unknown, the request returns false.
//
// Threads: one caller at a time, like every ServiceManager. Each call waits for
// its systemctl to end; start and stop pass --no-block so that is quick.
#pragma once

#include <string>

#include "platform/ServiceManager.h"

namespace zev {

class SystemdServiceManager final : public ServiceManager {
 public:
  std::string Name() const override { return "systemd"; }
  // True when "systemctl is-enabled" answers "enabled"; "static", "alias",
  // "enabled-runtime" and the rest do not start with the machine by our choice.
  bool IsAutoStart(const std::string& service) override;
  // From "systemctl show -p LoadState,ActiveState": an unknown unit, a failed
  // call or an ActiveState without a counterpart reads Unknown.
  ServiceState GetState(const std::string& service) override;
  bool RequestStart(const std::string& service) override;
  bool RequestStop(const std::string& service) override;
};

}  // namespace zev
