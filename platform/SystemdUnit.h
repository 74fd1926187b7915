// SystemdUnit: --install / --uninstall of a daemon as a systemd service, the
// counterpart of registering a service with the service control manager. The unit
// written is the one packaged for the program (packaging/systemd/<program>.service,
// embedded at build time), with ExecStart set to this executable, ZEV_HOME and the
// one writable path to the current $ZEV_HOME, and User/Group to the owner of that
// folder (the lines are dropped when root owns it: the service then runs as root).
// The directory is /etc/systemd/system unless ZEV_SYSTEMD_UNIT_DIR names another.
#pragma once

#include <optional>
#include <string>

#include "platform/ServiceHost.h"
#include "platform/Status.h"

namespace zev {

struct TUnitAccount {
  std::string User;   // "" drops the User= and Group= lines
  std::string Group;
};

// The packaged unit of the service's program with those settings replaced;
// nullopt when no unit is packaged for that program.
std::optional<std::string> SystemdUnitText(const Service& service, const std::string& executable,
                                           const std::string& zevHome,
                                           const TUnitAccount& account);
// The owner of the folder as the account a unit runs under; empty for root or a
// folder that does not exist.
TUnitAccount OwnerOf(const std::string& folder);
Status InstallSystemdUnit(const Service& service, bool silent);
Status UninstallSystemdUnit(const Service& service, bool silent);

}  // namespace zev
