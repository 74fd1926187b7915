#include "platform/ProcessKiller.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string_view>

#include "platform/Ascii.h"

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

int KillProcessesNamed(const std::string& baseName) {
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
    if (IsZombie(dir)) continue;
    if (kill(pid, SIGKILL) == 0) ++signalled;
  }
  closedir(proc);
  return signalled;
}

}  // namespace zev
