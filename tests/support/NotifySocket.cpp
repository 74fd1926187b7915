/*
 * Receives sd_notify-style datagrams on a unix socket in a fresh /tmp folder and keeps each one as
 * a string, in arrival order. The constructor binds the socket and exports its path, and the
 * watchdog interval, in the environment; the destructor unsets both and removes the folder. Drain
 * is the only reader of the socket: Received, WaitFor and Count all go through it, then match
 * whole lines with HasAssignment.
 */
#include "support/NotifySocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace zev::test {

bool HasAssignment(const std::string& notification, const std::string& assignment) {
  std::istringstream in(notification);
  std::string line;
  // getline splits on newlines and compares whole lines, so "READY=1" matches that line but not
  // "READY=10".
  while (std::getline(in, line))
    if (line == assignment) return true;
  return false;
}

NotifySocket::NotifySocket(std::chrono::microseconds watchdog) {
  char tmpl[] = "/tmp/zevnotify-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("cannot make a folder for the notify socket");
  FDir = tmpl;
  FPath = FDir + "/notify";
  FFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, FPath.c_str(), sizeof addr.sun_path - 1);
  if (FFd < 0 || bind(FFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("cannot bind the notify socket " + FPath);
  setenv("NOTIFY_SOCKET", FPath.c_str(), 1);
  if (watchdog.count() > 0) setenv("WATCHDOG_USEC", std::to_string(watchdog.count()).c_str(), 1);
}

NotifySocket::~NotifySocket() {
  unsetenv("NOTIFY_SOCKET");
  unsetenv("WATCHDOG_USEC");
  if (FFd >= 0) close(FFd);
  std::error_code ec;
  std::filesystem::remove_all(FDir, ec);
}

void NotifySocket::Drain(std::chrono::milliseconds wait) {
  pollfd p{FFd, POLLIN, 0};
  int ms = static_cast<int>(wait.count());
  while (poll(&p, 1, ms) > 0) {
    char buf[4096];
    const ssize_t n = recv(FFd, buf, sizeof buf, 0);
    if (n < 0) break;
    FReceived.emplace_back(buf, static_cast<size_t>(n));
    ms = 0;  // then take what else is waiting, without waiting more
  }
}

const std::vector<std::string>& NotifySocket::Received() {
  Drain(std::chrono::milliseconds(0));
  return FReceived;
}

int NotifySocket::WaitFor(const std::string& assignment, std::chrono::milliseconds timeout,
                          size_t from) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Each index is checked once; the inner loop drains only while index i has not yet arrived,
  // waiting for the time left. For example, from=2 with two notifications already received waits
  // for a third.
  for (size_t i = from;; ++i) {
    while (i >= FReceived.size()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The cast rounds down to whole milliseconds, so less than 1 ms left counts as timed out.
      if (left.count() <= 0) return -1;
      Drain(left);
    }
    if (HasAssignment(FReceived[i], assignment)) return static_cast<int>(i);
  }
}

size_t NotifySocket::Count(const std::string& assignment) {
  size_t n = 0;
  for (const auto& m : Received()) n += HasAssignment(m, assignment) ? 1 : 0;
  return n;
}

}  // namespace zev::test
