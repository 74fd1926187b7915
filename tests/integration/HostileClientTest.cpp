// A running zevdist against peers that mean harm: SMTP clients that hold every
// session silently, with commands that only fail, or by dripping their message or
// a command line a byte at a time, and console peers that never read while the log
// floods or come fifty at once. The daemon stays
// bounded in memory, says what it did in one clear log line, and serves the others
// meanwhile or right after. Each case prints its memory figures.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/NativePath.h"
#include "support/Daemon.h"
#include "support/DaemonProbe.h"
#include "support/LineClient.h"
#include "support/SmtpPeer.h"
#include "support/TempHome.h"

namespace zev {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::LineClient;
using test::SmtpPeer;

constexpr int kIdleSeconds = 3;  // SmtpListenerTimeout of these runs
constexpr const char* kBanner = "Zevlink Distribution Service";

int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

class HostileClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSmtpPort = test::FreeLoopbackPort();
    FConsolePort = test::FreeLoopbackPort();
    for (const auto& [name, type, data] : std::vector<std::array<std::string, 3>>{
             {"ActConfigVersion", "REG_DWORD", "1"},
             {"SmtpListener", "REG_DWORD", "1"},
             {"SmtpListenerPort", "REG_DWORD", std::to_string(FSmtpPort)},
             {"SmtpListenerTimeout", "REG_DWORD", std::to_string(kIdleSeconds)},
             {"ZevDistPort", "REG_SZ", std::to_string(FConsolePort)},
             {"SmtpMailDropPath", "REG_SZ", "c:\\drop"}})
      ASSERT_TRUE(test::SetSetting("Global", name, type, data));
    FDist = std::make_unique<test::Daemon>("zevdist");
    ASSERT_TRUE(test::WaitUntil([&] { return Deliver("4910@sms.gw.test") == 250; }, 10s))
        << FDist->Output();
    FPid = test::ChildPid("zevdist");
    ASSERT_GT(FPid, 0);
    FBefore = test::ReadMemory(FPid);
  }
  void TearDown() override {
    if (!FDist) return;
    const test::TMemory after = test::ReadMemory(FPid);
    std::printf("[%s] memory before %s, after %s\n",
                ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                test::Describe(FBefore).c_str(), test::Describe(after).c_str());
    FDist->Signal(SIGTERM);
    EXPECT_EQ(FDist->Wait(10s), 0);
  }

  // A greeted peer, or nullptr when the listener did not greet it.
  std::unique_ptr<SmtpPeer> Greeted() {
    try {
      auto peer = std::make_unique<SmtpPeer>(FSmtpPort);
      if (SmtpPeer::Code(peer->Reply()) != 220 ||
          SmtpPeer::Code(peer->Command("EHLO client.test")) != 250)
        return nullptr;
      return peer;
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  // One whole mail on a new connection; the code of the reply to its data (0 when a
  // step before failed).
  int Deliver(const std::string& recipient) {
    auto peer = Greeted();
    if (!peer || SmtpPeer::Code(peer->Command("MAIL FROM:<anna@example.test>")) != 250 ||
        SmtpPeer::Code(peer->Command("RCPT TO:<" + recipient + ">")) != 250 ||
        SmtpPeer::Code(peer->Command("DATA")) != 354 ||
        !peer->Send("Subject: hello\r\n\r\nHi\r\n.\r\n"))
      return 0;
    return SmtpPeer::Code(peer->Reply());
  }
  std::unique_ptr<LineClient> Console(const test::LineClientOptions& options = {}) {
    try {
      return std::make_unique<LineClient>(FConsolePort, options);
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  std::string Trace() const { return test::DistributorTrace(FHome.Path()); }
  // Writes count mails into the drop directory, as another mail server would.
  static void DropMails(int count, int first) {
    for (int i = first; i < first + count; ++i) {
      const std::string name = "c:\\drop\\flood" + std::to_string(100000 + i);
      test::WriteFile(NativePath(name + ".tmp"), "x-receiver: +49" + std::to_string(i) +
                                                     "@sms.gw.test\r\n"
                                                     "From: anna@example.test\r\nSubject: flood " +
                                                     std::to_string(i) + "\r\n\r\nHi\r\n");
      fs::rename(NativePath(name + ".tmp"), NativePath(name + ".eml"));
    }
  }

  test::TempHome FHome;
  std::unique_ptr<test::Daemon> FDist;
  uint16_t FSmtpPort = 0;
  uint16_t FConsolePort = 0;
  pid_t FPid = -1;
  test::TMemory FBefore;
};

TEST_F(HostileClientTest, SilentSessionsHoldTheListenerOnlyUntilTheIdleTimeout) {
  std::vector<std::unique_ptr<SmtpPeer>> silent;
  for (int i = 0; i < 20; ++i) {
    silent.push_back(std::make_unique<SmtpPeer>(FSmtpPort));
    ASSERT_EQ(SmtpPeer::Code(silent.back()->Reply()), 220) << i;
  }
  const auto taken = std::chrono::steady_clock::now();
  {
    SmtpPeer extra(FSmtpPort);
    EXPECT_EQ(SmtpPeer::Code(extra.Reply()), 421);
  }
  // Others are served again once the silent sessions timed out.
  ASSERT_TRUE(test::WaitUntil([&] { return Deliver("4911@sms.gw.test") == 250; }, 30s));
  const int64_t servedMs = MsSince(taken);
  for (auto& peer : silent) EXPECT_EQ(peer->Reply().substr(0, 9), "421 4.4.2");
  ASSERT_TRUE(test::WaitUntil(
      [&] { return test::CountOf(Trace(), "s without input") == silent.size(); }, 10s))
      << Trace();
  const std::string trace = Trace();
  EXPECT_EQ(test::CountOf(trace,
                          "SMTP listener: all 20 sessions are taken; new connections "
                          "are turned away until one ends"),
            1u)
      << trace;
  EXPECT_EQ(test::CountOf(trace, "SMTP listener: session from 127.0.0.1 closed after " +
                                     std::to_string(kIdleSeconds) + " s without input"),
            20u);
  const test::TMemory now = test::ReadMemory(FPid);
  EXPECT_TRUE(test::WithinMemoryBound(now.HwmKb, FBefore.RssKb + 32 * 1024)) << test::Describe(now);
  std::printf("[silent] 20 silent sessions; others served again after %lld ms\n",
              static_cast<long long>(servedMs));
}

TEST_F(HostileClientTest, MessageDrippedAByteASecondIsEndedWhileOthersAreServed) {
  auto drip = std::async(std::launch::async, [this] {
    std::pair<std::string, int64_t> result{"", 0};  // the reply that ended it, its time
    auto peer = Greeted();
    if (!peer || SmtpPeer::Code(peer->Command("MAIL FROM:<slow@example.test>")) != 250 ||
        SmtpPeer::Code(peer->Command("RCPT TO:<4912@sms.gw.test>")) != 250 ||
        SmtpPeer::Code(peer->Command("DATA")) != 354)
      return result;
    const auto start = std::chrono::steady_clock::now();
    // A byte, then a second's wait for an answer; a minute at most.
    for (int i = 0; i < 60 && result.first.empty(); ++i) {
      if (!peer->Send("x")) break;
      result.first = peer->Reply(1000ms);
    }
    result.second = MsSince(start);
    return result;
  });
  // Meanwhile the listener serves everybody else.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Deliver("4913@sms.gw.test"), 250) << i;
  const auto [reply, endedMs] = drip.get();
  EXPECT_EQ(reply.substr(0, 9), "421 4.4.2") << reply;
  ASSERT_TRUE(test::WaitUntil(
      [&] { return Trace().find("its message was not complete") != std::string::npos; }, 10s));
  EXPECT_EQ(test::CountOf(Trace(),
                          "SMTP listener: session from 127.0.0.1 closed: its message "
                          "was not complete within " +
                              std::to_string(3 * kIdleSeconds) + " s"),
            1u);
  // Nothing of it is left in the drop directory.
  ASSERT_TRUE(test::WaitUntil([] { return fs::is_empty(NativePath("c:\\drop")); }, 10s));
  const test::TMemory now = test::ReadMemory(FPid);
  EXPECT_TRUE(test::WithinMemoryBound(now.HwmKb, FBefore.RssKb + 32 * 1024)) << test::Describe(now);
  std::printf("[drip] the dripping session was ended after %lld ms\n",
              static_cast<long long>(endedMs));
}

// Twenty peers that take every session and send nothing but RCPT before MAIL: each
// is answered more slowly after its tenth error and closed at its twentieth, and
// then the others are served.
TEST_F(HostileClientTest, PeersThatOnlyFailAreClosedAtTheirTwentiethError) {
  std::vector<std::unique_ptr<SmtpPeer>> failing;
  for (int i = 0; i < 20; ++i) {
    failing.push_back(Greeted());
    ASSERT_TRUE(failing.back()) << i;
  }
  std::string group;
  for (int i = 0; i < 300; ++i) group += "RCPT TO:<4914@sms.gw.test>\r\n";
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::future<std::string>> last;  // the reply after the twentieth 503
  for (auto& peer : failing)
    last.push_back(std::async(std::launch::async, [&peer, &group] {
      if (!peer->Send(group)) return std::string("send failed");
      for (int i = 0; i < 20; ++i)
        if (SmtpPeer::Code(peer->Reply(15s)) != 503) return "no 503 for error " + std::to_string(i);
      return peer->Reply(15s);
    }));
  for (auto& reply : last) EXPECT_EQ(reply.get().substr(0, 10), "421 4.7.0 ");
  const int64_t closedMs = MsSince(start);
  ASSERT_TRUE(test::WaitUntil([&] { return Deliver("4915@sms.gw.test") == 250; }, 10s));
  ASSERT_TRUE(test::WaitUntil(
      [&] { return test::CountOf(Trace(), "20 errors without a stored message") == 20; }, 10s))
      << Trace();
  EXPECT_EQ(test::CountOf(Trace(), "SMTP listener: session from 127.0.0.1 closed after 20 errors "
                                   "without a stored message"),
            20u);
  const test::TMemory now = test::ReadMemory(FPid);
  EXPECT_TRUE(test::WithinMemoryBound(now.HwmKb, FBefore.RssKb + 32 * 1024)) << test::Describe(now);
  std::printf("[errors] 20 failing sessions closed after %lld ms\n",
              static_cast<long long>(closedMs));
}

// A command line sent a byte at a time never lets the session fall idle; it is
// ended once the line has taken the idle timeout.
TEST_F(HostileClientTest, CommandLineDrippedWithoutLineEndIsEnded) {
  auto peer = Greeted();
  ASSERT_TRUE(peer);
  std::string reply;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 60 && reply.empty(); ++i) {
    if (!peer->Send("x")) break;
    reply = peer->Reply(500ms);
  }
  const int64_t endedMs = MsSince(start);
  EXPECT_EQ(reply.substr(0, 9), "421 4.4.2") << reply;
  ASSERT_TRUE(test::WaitUntil(
      [&] { return Trace().find("its command line was not complete") != std::string::npos; }, 10s));
  EXPECT_EQ(test::CountOf(Trace(), "SMTP listener: session from 127.0.0.1 closed: its command line "
                                   "was not complete within " +
                                       std::to_string(kIdleSeconds) + " s"),
            1u);
  std::printf("[drip-line] the dripping session was ended after %lld ms\n",
              static_cast<long long>(endedMs));
}

TEST_F(HostileClientTest, ConsolePeerThatNeverReadsIsDroppedWhileTheLogFloods) {
  std::unique_ptr<LineClient> reader;
  ASSERT_TRUE(test::WaitUntil([&] { return (reader = Console()) != nullptr; }, 10s));
  ASSERT_TRUE(test::WaitUntil([&] { return reader->Contains(kBanner); }, 10s));
  test::LineClientOptions stalled;
  stalled.Read = false;
  stalled.ReceiveBuffer = 4096;
  const auto sleeper = Console(stalled);
  ASSERT_TRUE(sleeper);
  const std::string dropped =
      "Console: 127.0.0.1:" + std::to_string(sleeper->LocalPort()) + " dropped";
  // Mail after mail, until the peer that never reads has been dropped.
  int mails = 0;
  const auto start = std::chrono::steady_clock::now();
  while (mails < 10000 && !reader->Contains(dropped)) {
    DropMails(250, mails);
    mails += 250;
    test::WaitUntil([] { return fs::is_empty(NativePath("c:\\drop")); }, 60s);
  }
  ASSERT_TRUE(test::WaitUntil([&] { return reader->Contains(dropped); }, 10s)) << mails << " mails";
  const int64_t floodMs = MsSince(start);
  EXPECT_EQ(test::CountOf(Trace(), dropped), 1u);
  // The reading peer got every line of the flood.
  EXPECT_TRUE(test::WaitUntil(
      [&] { return reader->Contains("flood" + std::to_string(100000 + mails - 1)); }, 10s));
  EXPECT_FALSE(reader->Closed());
  const test::TMemory now = test::ReadMemory(FPid);
  EXPECT_TRUE(test::WithinMemoryBound(now.HwmKb, FBefore.RssKb + 32 * 1024)) << test::Describe(now);
  std::printf("[console-stall] dropped after %d mails (%lld ms); %zu bytes reached the reader\n",
              mails, static_cast<long long>(floodMs), reader->Received().size());
}

TEST_F(HostileClientTest, FiftyConsolePeersAtOnceAreBoundedAndLaterOnesServed) {
  std::unique_ptr<LineClient> first;
  ASSERT_TRUE(test::WaitUntil([&] { return (first = Console()) != nullptr; }, 10s));
  ASSERT_TRUE(test::WaitUntil([&] { return first->Contains(kBanner); }, 10s));
  std::vector<std::unique_ptr<LineClient>> flood;
  for (int i = 0; i < 50; ++i) {
    flood.push_back(Console());
    ASSERT_TRUE(flood.back()) << i;
  }
  // Twenty in all are served; the rest are told so and closed.
  size_t served = 0, turnedAway = 0;
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        served = turnedAway = 0;
        for (const auto& c : flood) {
          served += c->Contains(kBanner) ? 1 : 0;
          turnedAway += c->Closed() && c->Contains("Too many connections") ? 1 : 0;
        }
        return served + turnedAway == flood.size();
      },
      20s))
      << served << " served, " << turnedAway << " turned away";
  EXPECT_EQ(served, 19u);
  EXPECT_EQ(turnedAway, 31u);
  ASSERT_TRUE(
      test::WaitUntil([&] { return first->Contains("Console: 20 connections open"); }, 10s));
  EXPECT_EQ(test::CountOf(Trace(),
                          "Console: 20 connections open; further peers are turned "
                          "away until one closes"),
            1u);
  // The served ones are served indeed, and once they leave, a later peer is.
  EXPECT_NE(first->Take().find(kBanner), std::string::npos);
  first->Send("time\r\n");
  EXPECT_TRUE(test::WaitUntil([&] { return !first->Received().empty(); }, 10s));
  flood.clear();
  std::unique_ptr<LineClient> later;
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        later = Console();
        return later &&
               test::WaitUntil([&] { return later->Contains(kBanner) || later->Closed(); }, 5s) &&
               later->Contains(kBanner);
      },
      20s));
  const test::TMemory now = test::ReadMemory(FPid);
  EXPECT_TRUE(test::WithinMemoryBound(now.HwmKb, FBefore.RssKb + 32 * 1024)) << test::Describe(now);
}

}  // namespace
}  // namespace zev
