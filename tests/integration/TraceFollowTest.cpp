// A mail followed through the distributor's trace by one grep for its id: the
// listener's transaction line, the lines of its conversion and the line that names
// its job file - all of them in the file although the daemon is killed the moment
// that job file appears.
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <sstream>

#include "platform/NativePath.h"
#include "support/Daemon.h"
#include "support/SmtpPeer.h"
#include "support/TempHome.h"

namespace zev {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::SmtpPeer;

constexpr const char* kMonitor = "c:\\zevlink\\work\\monitor";

// Waits until a file is renamed into dir or made there; false after the timeout.
bool WaitForArrival(int inotify, int timeoutMs) {
  pollfd p{inotify, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) != 1) return false;
  std::array<char, 4096> events{};
  return read(inotify, events.data(), events.size()) > 0;
}

std::string TraceFile() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(NativePath("c:\\zevlink\\logs\\Traces"), ec))
    if (e.path().filename().string().rfind("DIST", 0) == 0) return test::ReadFile(e.path());
  return "";
}

// The text between key and the next blank.
std::string Field(const std::string& line, const std::string& key) {
  const size_t at = line.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  return line.substr(from, line.find(' ', from) - from);
}

TEST(TraceFollowTest, OneGrepFollowsAMailFromItsSmtpReplyToItsJobFileThroughAKill) {
  test::TempHome home;
  const std::string global = "HKLM\\SOFTWARE\\ZU-Dudazida\\Global";
  const std::string port = std::to_string(26000 + getpid() % 1000);
  for (const auto& [name, type, data] : std::vector<std::array<std::string, 3>>{
           {"ActConfigVersion", "REG_DWORD", "1"},
           {"SmtpListener", "REG_DWORD", "1"},
           {"SmtpListenerPort", "REG_DWORD", port}})
    ASSERT_TRUE(test::SetSetting("Global", name, type, data));
  test::Daemon dist("zevdist");
  std::unique_ptr<SmtpPeer> peer;
  // The listener is up once the start-up, which makes the work directories, is done.
  ASSERT_TRUE(test::WaitUntil([&] {
    try {
      peer = std::make_unique<SmtpPeer>(static_cast<uint16_t>(std::stoi(port)));
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }, 10s)) << dist.Output();
  const int inotify = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(inotify, 0);
  ASSERT_GE(inotify_add_watch(inotify, NativePath(kMonitor).c_str(), IN_MOVED_TO | IN_CREATE), 0);

  ASSERT_EQ(SmtpPeer::Code(peer->Reply()), 220);
  ASSERT_EQ(SmtpPeer::Code(peer->Command("EHLO client.test")), 250);
  ASSERT_EQ(SmtpPeer::Code(peer->Command("MAIL FROM:<anna@example.test>")), 250);
  ASSERT_EQ(SmtpPeer::Code(peer->Command("RCPT TO:<4917@sms.gw.test>")), 250);
  ASSERT_EQ(SmtpPeer::Code(peer->Command("RCPT TO:<4918@sms.gw.test>")), 250);
  ASSERT_EQ(SmtpPeer::Code(peer->Command("DATA")), 354);
  const std::string message = "Subject: followed\r\n\r\nHello\r\n";
  ASSERT_TRUE(peer->Send(message + ".\r\n"));
  ASSERT_EQ(SmtpPeer::Code(peer->Reply()), 250);
  // Killed the moment its job file is there: no pass's end, no clean stop.
  ASSERT_TRUE(WaitForArrival(inotify, 10000)) << dist.Output();
  dist.Signal(SIGKILL);
  close(inotify);
  ASSERT_TRUE(dist.Wait(5s).has_value());

  std::vector<std::string> jobs;
  for (const auto& e : fs::directory_iterator(NativePath(kMonitor))) jobs.push_back(e.path().filename());
  ASSERT_EQ(jobs.size(), 1u);
  const std::string trace = TraceFile();
  const size_t txn = trace.find("smtp: txn=");
  ASSERT_NE(txn, std::string::npos) << trace;
  const std::string smtpLine = trace.substr(txn, trace.find("\r\n", txn) - txn);
  EXPECT_NE(smtpLine.find(" client=127.0.0.1 from=<anna@example.test> rcpts=2 size=" +
                          std::to_string(message.size()) + " file="),
            std::string::npos) << smtpLine;
  EXPECT_NE(smtpLine.find(" reply=\"250 2.0.0 Ok: message accepted\""), std::string::npos)
      << smtpLine;
  const std::string id = Field(smtpLine, "txn=");
  const std::string file = Field(smtpLine, "file=");
  ASSERT_EQ(id.size(), 12u) << smtpLine;

  // grep <id>
  std::vector<std::string> found;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);)
    if (line.find(id) != std::string::npos) found.push_back(line);
  // The worker may take the file up while the session still syncs its directory,
  // so the listener's line has no fixed place among the worker's.
  EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const std::string& line) {
    return line.ends_with(";" + smtpLine + "\r");
  })) << trace;
  const std::vector<std::string> expected = {
      ";" + id + ";Processing File: ",
      "\\" + file,
      ";" + id + ";Starting ConvertAndSaveMessage function",
      " Save converted message to file: ",
      "\\monitor\\" + jobs[0],
      ";" + id + ";Finished ConvertAndSaveMessage function",
  };
  std::string all;
  for (const auto& f : found) all += f + "\n";
  size_t at = 0;
  for (const auto& piece : expected) {
    at = all.find(piece, at);
    ASSERT_NE(at, std::string::npos) << "missing, in order: " << piece << "\n" << all;
  }
}

}  // namespace
}  // namespace zev
