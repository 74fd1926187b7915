// NotifySocket: systemd's end of sd_notify for a test - a unix datagram socket
// bound in a temporary folder, named by NOTIFY_SOCKET in the environment of the
// daemons the test starts for the socket's lifetime (WATCHDOG_USEC too, when the
// test asks for a watchdog). Each datagram is one notification, its assignments
// one per line ("READY=1\nSTATUS=...").
//
// Threads: the test's thread only.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace zev::test {

class NotifySocket {
 public:
  // watchdog: the interval a daemon is told to keep alive within; zero for none.
  explicit NotifySocket(std::chrono::microseconds watchdog = std::chrono::microseconds(0));
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // Every notification received so far, in order.
  const std::vector<std::string>& Received();
  // Waits until a notification after the first `from` holds the assignment (a
  // whole line, e.g. "READY=1"); its index, or -1 after the timeout.
  int WaitFor(const std::string& assignment, std::chrono::milliseconds timeout, size_t from = 0);
  // How many notifications hold the assignment.
  size_t Count(const std::string& assignment);

 private:
  void Drain(std::chrono::milliseconds wait);

  std::string FDir;
  std::string FPath;
  int FFd = -1;
  std::vector<std::string> FReceived;
};

// True when the notification holds the assignment as one of its lines.
bool HasAssignment(const std::string& notification, const std::string& assignment);

}  // namespace zev::test
