/*
 * Reads a running daemon from outside through /proc. It finds a child by its parent pid and
 * command name, checks the state of every thread, and reads resident memory from the status lines.
 * It also joins the distributor's trace files and counts text in them. A free port comes from
 * binding port 0 on loopback.
 */
#include "support/DaemonProbe.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/TempHome.h"

namespace zev::test {
namespace {

// The value of a "Name:   1234 kB" line of /proc/<pid>/status.
long StatusKb(const std::string& status, const std::string& name) {
  const size_t at = status.find("\n" + name + ":");
  if (at == std::string::npos) return 0;
  // The +2 steps over the newline and the colon; strtol skips the tab and blanks: "\nVmRSS:\t
  // 18476 kB" gives 18476, and a missing line gives 0.
  return std::strtol(status.c_str() + at + name.size() + 2, nullptr, 10);
}

}  // namespace

pid_t ChildPid(const std::string& program) {
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    // Only directories with all-digit names are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold blanks.
    const std::string stat = ReadFile(e.path().string() + "/stat");
    const size_t open = stat.find('(');
    // The last ')' is used because the command name may itself hold one.
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    // The kernel keeps at most 15 characters of the command name, so a longer program name is cut
    // the same way before comparing.
    if (parent == self && stat.substr(open + 1, close - open - 1) == program.substr(0, 15))
      return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

bool AllThreadsStopped(pid_t pid) {
  std::error_code ec;
  bool any = false;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::string stat = ReadFile(e.path().string() + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    // The state letter follows ')' and one blank; any state other than 'T' means some thread still
    // runs.
    if (stat[close + 2] != 'T') return false;
    any = true;
  }
  // False when the task directory is empty or unreadable, as when the process is gone.
  return any;
}

TMemory ReadMemory(pid_t pid) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  return {StatusKb(status, "VmRSS"), StatusKb(status, "VmHWM")};
}

std::string Describe(const TMemory& m) {
  return "rss " + std::to_string(m.RssKb) + " kB, peak " + std::to_string(m.HwmKb) + " kB";
}

std::string DistributorTrace(const std::string& home) {
  std::string all;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator(home + "/drives/c/zevlink/logs/Traces", ec))
    if (e.path().filename().string().rfind("DIST", 0) == 0) all += ReadFile(e.path().string());
  return all;
}

size_t CountOf(const std::string& haystack, const std::string& text) {
  size_t n = 0;
  // Matches are counted without overlap: "aa" occurs once in "aaa".
  for (size_t at = haystack.find(text); at != std::string::npos;
       at = haystack.find(text, at + text.size()))
    ++n;
  return n;
}

uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  // Binding port 0 lets the system choose a port, and getsockname reads it back; the result is 0
  // when either call fails, and the socket is closed so the port is free again.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

}  // namespace zev::test
