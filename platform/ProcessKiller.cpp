#include "platform/ProcessKiller.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "platform/Ascii.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

bool IsPidName(const char* name) {
  if (*name == '\0') return false;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The state letter of /proc/<pid>/stat follows the parenthesised command name,
// which may itself contain ") ", hence the search from the end.
bool IsZombie(const std::string& procDir) {
  const std::string stat = FirstLine(procDir + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

std::string ExecutableOf(const std::string& procDir) {
  char target[4096];
  const ssize_t n = readlink((procDir + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0) return std::string(target, static_cast<size_t>(n));
  // Processes of other users (and kernel threads) hide the link; the command name
  // is what is left.
  return FirstLine(procDir + "/comm");
}

// The effective user id in the "Uid:" line of /proc/<pid>/status (real, effective,
// saved, file system).
bool EffectiveUserOf(const std::string& procDir, uid_t& uid) {
  std::ifstream in(procDir + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream fields(line.substr(4));
    unsigned long real = 0, effective = 0;
    if (!(fields >> real >> effective)) return false;
    uid = static_cast<uid_t>(effective);
    return true;
  }
  return false;
}

// The state root the process was started with; false when its environment cannot
// be read (another user's process, one that has just ended) or is empty: a process
// in the middle of starting a program shows none for a moment.
bool HomeOf(const std::string& procDir, std::string& home) {
  std::ifstream in(procDir + "/environ", std::ios::binary);
  if (!in) return false;
  std::string entry, value;
  bool set = false, any = false;
  constexpr std::string_view kVariable = "ZEV_HOME=";
  while (std::getline(in, entry, '\0')) {
    any = true;
    if (!entry.starts_with(kVariable)) continue;
    value = entry.substr(kVariable.size());
    set = true;
  }
  if (in.bad() || !any) return false;
  home = ZevHomeFor(set ? value.c_str() : nullptr);
  // A relative root is relative to where that process runs.
  if (!home.empty() && home.front() != '/') {
    std::error_code ec;
    const auto cwd = std::filesystem::read_symlink(procDir + "/cwd", ec);
    if (ec) return false;
    home = (cwd / home).string();
  }
  return true;
}

bool SameDirectory(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  const fs::path na = fs::path(a).lexically_normal(), nb = fs::path(b).lexically_normal();
  if (na == nb || na / "" == nb || na == nb / "") return true;
  std::error_code ec;
  return fs::equivalent(na, nb, ec) && !ec;
}

bool IsOurs(const std::string& procDir, const std::string& home) {
  uid_t uid = 0;
  std::string processHome;
  return EffectiveUserOf(procDir, uid) && uid == geteuid() && HomeOf(procDir, processHome) &&
         SameDirectory(processHome, home);
}

}  // namespace

std::string ProcessMatchName(const std::string& executablePath) {
  std::string_view name = executablePath;
  constexpr std::string_view kDeleted = " (deleted)";
  if (name.size() > kDeleted.size() && name.substr(name.size() - kDeleted.size()) == kDeleted) {
    name.remove_suffix(kDeleted.size());
  }
  const auto slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  constexpr std::string_view kExe = ".exe";
  if (name.size() > kExe.size() && EqualsIgnoreCase(name.substr(name.size() - kExe.size()), kExe)) {
    name.remove_suffix(kExe.size());
  }
  return std::string(name);
}

int KillGatewayProcessesNamed(const std::string& baseName, const std::string& home) {
  const std::string wanted = ProcessMatchName(baseName);
  if (wanted.empty()) return 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  const pid_t self = getpid();
  int signalled = 0;
  while (const dirent* entry = readdir(proc)) {
    if (!IsPidName(entry->d_name)) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(entry->d_name));
    if (pid == self) continue;
    const std::string dir = std::string("/proc/") + entry->d_name;
    if (!EqualsIgnoreCase(ProcessMatchName(ExecutableOf(dir)), wanted)) continue;
    if (IsZombie(dir) || !IsOurs(dir, home)) continue;
    if (kill(pid, SIGKILL) == 0) ++signalled;
  }
  closedir(proc);
  return signalled;
}

}  // namespace zev
