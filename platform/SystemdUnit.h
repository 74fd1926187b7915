// SystemdUnit: --install / --uninstall of a daemon as a systemd service, the
// counterpart of registering a service with the service control manager. The unit
// runs the program in the foreground with the current $ZEV_HOME. The directory is
// /etc/systemd/system unless ZEV_SYSTEMD_UNIT_DIR names another.
#pragma once

#include "platform/ServiceHost.h"
#include "platform/Status.h"

namespace zev {

std::string SystemdUnitText(const Service& service, const std::string& executable,
                            const std::string& zevHome);
Status InstallSystemdUnit(const Service& service, bool silent);
Status UninstallSystemdUnit(const Service& service, bool silent);

}  // namespace zev
