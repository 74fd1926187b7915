/*
 * Runs a console daemon inside the test's own thread. The constructor sets it to loopback and
 * collects its displayed texts. Connect and Ask drive Ctx through PollUntil until the client's
 * received text ends as expected.
 */
#include "support/ConsoleHarness.h"

#include <algorithm>

namespace zev::test {

ConsoleHarness::ConsoleHarness() : Daemon(std::make_unique<TTcpDaemon>(Ctx)) {
  Daemon->SetAddr("127.0.0.1");
  Daemon->SetPort("0");
  Daemon->SetBanner(kTestBanner);
  Daemon->SetOnDisplay([this](const std::string& msg) { Displayed.push_back(msg); });
}

bool ConsoleHarness::PollUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Once run_one_for finds no work, asio marks the context stopped; restart lets the later runs
    // go on.
    if (Ctx.stopped()) Ctx.restart();
    Ctx.run_one_for(std::chrono::milliseconds(2));
    // Runs any handlers that are already ready, without waiting.
    Ctx.poll();
  }
  return true;
}

std::unique_ptr<LineClient> ConsoleHarness::Connect() {
  auto client = std::make_unique<LineClient>(Daemon->LocalPort());
  const std::string banner = std::string(kTestBanner) + "\r\n";
  // If the banner does not arrive in time, the client is still returned with its unread text kept.
  if (PollUntil([&] { return client->EndsWith(banner); })) client->Take();
  return client;
}

std::string ConsoleHarness::Ask(LineClient& client, const std::string& line,
                                const std::string& replyEnd) {
  client.Send(line + "\r\n");
  if (!PollUntil([&] { return client.EndsWith(replyEnd); })) return "";
  return client.Take();
}

bool ConsoleHarness::WasDisplayed(const std::string& text) const {
  return std::find(Displayed.begin(), Displayed.end(), text) != Displayed.end();
}

}  // namespace zev::test
