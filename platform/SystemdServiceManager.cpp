#include "platform/SystemdServiceManager.h"

#include <sstream>
#include <vector>

#include "platform/Ascii.h"
#include "platform/Process.h"

namespace zev {
namespace {

// A name systemctl can only take as a unit name: no option, no path, nothing a
// terminal or a log line would split.
bool IsPlainServiceName(const std::string& service) {
  if (service.empty() || service.front() == '-') return false;
  for (const char c : service) {
    if (c == '/' || IsBlankAscii(c) || c == '\x7f') return false;
  }
  return true;
}

// Runs systemctl with the arguments and the unit of the service last; Started is
// false when the name was refused.
ProcessResult RunSystemctl(std::vector<std::string> args, const std::string& service) {
  if (!IsPlainServiceName(service)) return ProcessResult{};
  args.insert(args.begin(), "systemctl");
  args.push_back(SystemdUnitName(service));
  return RunProgram(args);
}

ServiceState StateOfActiveState(const std::string& active) {
  if (active == "active") return ServiceState::Running;
  if (active == "activating" || active == "reloading") return ServiceState::StartPending;
  if (active == "deactivating") return ServiceState::StopPending;
  if (active == "inactive" || active == "failed") return ServiceState::Stopped;
  return ServiceState::Unknown;
}

// The state in the "Key=Value" lines of systemctl show.
ServiceState ParseShowOutput(const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  std::string loadState;
  std::string activeState;
  while (std::getline(lines, line)) {
    const std::string trimmed = Trim(line);
    const size_t eq = trimmed.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trimmed.substr(0, eq);
    if (key == "LoadState") loadState = trimmed.substr(eq + 1);
    if (key == "ActiveState") activeState = trimmed.substr(eq + 1);
  }
  if (loadState == "not-found") return ServiceState::Unknown;
  return StateOfActiveState(activeState);
}

}  // namespace

bool SystemdServiceManager::IsAutoStart(const std::string& service) {
  const ProcessResult result = RunSystemctl({"is-enabled"}, service);
  if (!result.Started) return false;
  return Trim(result.Output.substr(0, result.Output.find('\n'))) == "enabled";
}

ServiceState SystemdServiceManager::GetState(const std::string& service) {
  const ProcessResult result = RunSystemctl({"show", "-p", "LoadState,ActiveState"}, service);
  if (!result.Started || result.ExitCode != 0) return ServiceState::Unknown;
  return ParseShowOutput(result.Output);
}

bool SystemdServiceManager::RequestStart(const std::string& service) {
  const ProcessResult result = RunSystemctl({"start", "--no-block"}, service);
  return result.Started && result.ExitCode == 0;
}

bool SystemdServiceManager::RequestStop(const std::string& service) {
  const ProcessResult result = RunSystemctl({"stop", "--no-block"}, service);
  return result.Started && result.ExitCode == 0;
}

}  // namespace zev
