// SystemdUnit: --install / --uninstall of a daemon as a systemd service, the
// counterpart of registering a service with the service control manager. The unit
// written is the one packaged for the program (packaging/systemd/<program>.service,
// embedded at build time), with ExecStart set to this executable and ZEV_HOME to the
// current $ZEV_HOME. The directory is /etc/systemd/system unless ZEV_SYSTEMD_UNIT_DIR
// names another.
#pragma once

#include <optional>
#include <string>

#include "platform/ServiceHost.h"
#include "platform/Status.h"

namespace zev {

// The packaged unit of the service's program with those two settings replaced;
// nullopt when no unit is packaged for that program.
std::optional<std::string> SystemdUnitText(const Service& service, const std::string& executable,
                                           const std::string& zevHome);
Status InstallSystemdUnit(const Service& service, bool silent);
Status UninstallSystemdUnit(const Service& service, bool silent);

}  // namespace zev
