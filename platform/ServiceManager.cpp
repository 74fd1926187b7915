#include "platform/ServiceManager.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/Ascii.h"
#include "platform/SupervisordServiceManager.h"
#include "platform/SystemdServiceManager.h"

namespace zev {
namespace {

// For a machine without a service manager the gateway knows: every service reads
// as not installed and no request is made.
class NoServiceManager final : public ServiceManager {
 public:
  std::string Name() const override { return "none"; }
  bool IsAutoStart(const std::string&) override { return false; }
  ServiceState GetState(const std::string&) override { return ServiceState::Unknown; }
  bool RequestStart(const std::string&) override { return false; }
  bool RequestStop(const std::string&) override { return false; }
};

constexpr std::string_view kSupervisordPrefix = "supervisord:";

// systemd's own test for "booted with systemd" (sd_booted).
bool SystemdIsRunning() {
  struct stat st {};
  return stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

void SetStatus(Status* status, Status value) {
  if (status) *status = std::move(value);
}

}  // namespace

ServiceRequestOutcome ServiceManager::RequestOutcome(const std::string& service) {
  const auto goal = FRequestGoals.find(service);
  if (goal == FRequestGoals.end()) return ServiceRequestOutcome::None;
  return GetState(service) == goal->second ? ServiceRequestOutcome::Done
                                           : ServiceRequestOutcome::Pending;
}

bool ServiceManager::Kill(const std::string&) { return false; }

void ServiceManager::NoteRequest(const std::string& service, ServiceState goal) {
  FRequestGoals[service] = goal;
}

std::string SystemdUnitName(const std::string& service) {
  // The unit types systemd knows by their suffix; a name with one of them names a
  // unit of its own. The gateway's services carry none, and their units are named
  // in lower case.
  static constexpr std::string_view kUnitTypes[] = {
      ".service", ".socket", ".target", ".device", ".mount", ".automount",
      ".swap",    ".path",   ".timer",  ".slice",  ".scope"};
  for (const std::string_view type : kUnitTypes)
    if (service.size() > type.size() && service.ends_with(type)) return service;
  return LowerAscii(service) + ".service";
}

std::unique_ptr<ServiceManager> MakeServiceManager(const std::string& choice, Status* status) {
  SetStatus(status, Status::Ok());
  if (choice.empty()) {
    if (SystemdIsRunning()) return std::make_unique<SystemdServiceManager>();
    return std::make_unique<NoServiceManager>();
  }
  if (choice == "systemd") return std::make_unique<SystemdServiceManager>();
  if (choice == "none") return std::make_unique<NoServiceManager>();
  if (choice.size() > kSupervisordPrefix.size() && choice.starts_with(kSupervisordPrefix)) {
    const std::string configFile = choice.substr(kSupervisordPrefix.size());
    auto manager = MakeSupervisordServiceManager(configFile);
    if (!manager) {
      SetStatus(status, Status::Error("ZEV_SERVICE_MANAGER \"" + choice +
                                      "\": no supervisord backend for " + configFile));
    }
    return manager;
  }
  SetStatus(status, Status::Error("ZEV_SERVICE_MANAGER \"" + choice +
                                  "\" is not known; use systemd, "
                                  "supervisord:/path/to/supervisord.conf or none"));
  return nullptr;
}

std::unique_ptr<ServiceManager> SystemServiceManager(Status* status) {
  const char* choice = std::getenv("ZEV_SERVICE_MANAGER");
  return MakeServiceManager(choice ? choice : "", status);
}

}  // namespace zev
