// ConsoleHarness: a console daemon on a free loopback port for dialogue tests. The
// test drives the daemon's io_context itself through PollUntil, and reads the
// daemon's diagnostic texts from Displayed.
//
// Threads: the test's thread only (LineClient readers run on their own). The
// daemon is destroyed before its io_context.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/TcpCmd.h"
#include "support/LineClient.h"

namespace zev::test {

inline constexpr const char* kTestBanner = "Zevlink Test Console";

class ConsoleHarness {
 public:
  // The daemon listens on 127.0.0.1, port chosen by the system, banner kTestBanner;
  // Start is left to the test, so it can change properties first.
  ConsoleHarness();

  // Runs the io_context until cond holds; false when the time limit passed first
  // (a safety net for a hanging test, not a speed check).
  bool PollUntil(const std::function<bool()>& cond,
                 std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Connects an admitted client and waits for (and drops) its banner line.
  std::unique_ptr<LineClient> Connect();
  // Sends line + CR LF, waits until what the client received ends with replyEnd,
  // and returns (and forgets) all of it; "" when that did not happen in time.
  std::string Ask(LineClient& client, const std::string& line, const std::string& replyEnd);
  // True when the daemon reported exactly this diagnostic text.
  bool WasDisplayed(const std::string& text) const;

  asio::io_context Ctx;
  std::unique_ptr<TTcpDaemon> Daemon;
  std::vector<std::string> Displayed;
};

}  // namespace zev::test
