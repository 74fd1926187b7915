// The console's connections over loopback: opening with banner and admission,
// closing, the diagnostic texts, and the bounds that protect the service thread
// from peers that stall or send endless lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "common/TcpCmd.h"
#include "support/ConsoleHarness.h"
#include "support/TestDoubles.h"

namespace zev {
namespace {

const std::string kBannerLine = std::string(test::kTestBanner) + "\r\n";
const std::string kTimeReply = "31.01.2024 13:05:09\r\n";

class TcpCmdConnectionTest : public ::testing::Test {
 protected:
  size_t DisplayedStartingWith(const std::string& prefix) const {
    return std::count_if(H.Displayed.begin(), H.Displayed.end(),
                         [&](const std::string& s) { return s.starts_with(prefix); });
  }

  test::ManualClock FClock{FromLocalTime(2024, 1, 31, 13, 5, 9)};
  test::ConsoleHarness H;
};

TEST_F(TcpCmdConnectionTest, SessionFromBannerToExitIsReportedToOnDisplay) {
  H.Daemon->Start();
  EXPECT_EQ(H.Displayed, std::vector<std::string>{"Waiting for clients..."});

  test::LineClient client(H.Daemon->LocalPort());
  ASSERT_TRUE(H.PollUntil([&] { return client.EndsWith(kBannerLine); }));
  EXPECT_EQ(client.Take(), kBannerLine);
  EXPECT_TRUE(H.WasDisplayed("Client connecting: 127.0.0.1"));

  EXPECT_EQ(H.Ask(client, "time", "\r\n"), kTimeReply);
  EXPECT_TRUE(H.WasDisplayed("Received from 127.0.0.1: 'time'"));

  FClock.Advance(std::chrono::seconds(3723));
  client.Send("Exit\r\n");
  ASSERT_TRUE(H.PollUntil([&] { return client.Closed(); }));
  EXPECT_EQ(client.Received(), "");  // exit has no reply
  EXPECT_TRUE(H.WasDisplayed("Client disconnecting: 127.0.0.1   Duration: 01:02:03"));
}

TEST_F(TcpCmdConnectionTest, PeersOutsideAllowedRemIPAreRefusedAfterTheBanner) {
  const std::string refusal = "You are not allowed to communicate with this service!\r\n\r\n";
  const struct {
    std::string AllowedRemIP, Peer;
    bool Admitted;
  } cases[] = {
      {"10.*.*.*", "127.0.0.2", false},
      {"10.*.*.*", "127.0.0.1", true},  // the loop-back address is always admitted
      {"", "127.0.0.1", true},
      {"10.0.0.1, 127.0.0.*", "127.0.0.2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.AllowedRemIP + " / " + c.Peer);
    test::ConsoleHarness h;
    h.Daemon->SetAllowedRemIP(c.AllowedRemIP);
    h.Daemon->Start();
    test::LineClient client(h.Daemon->LocalPort(), {.LocalAddr = c.Peer});
    if (!c.Admitted) {
      ASSERT_TRUE(h.PollUntil([&] { return client.Closed(); }));
      EXPECT_EQ(client.Received(), refusal + kBannerLine);
      EXPECT_TRUE(h.WasDisplayed("Client disconnecting: " + c.Peer + "   Duration: 00:00:00"));
    } else {
      ASSERT_TRUE(h.PollUntil([&] { return client.EndsWith(kBannerLine); }));
      EXPECT_EQ(client.Take(), kBannerLine);
      EXPECT_EQ(h.Ask(client, "time", "\r\n"), kTimeReply);
    }
  }
}

// A peer that never reads must neither hold up the service thread nor make the
// daemon queue output without bound: it is dropped once its pending output passes
// the cap, while a reading client gets every line.
TEST_F(TcpCmdConnectionTest, StalledClientIsDroppedWhileOthersKeepUp) {
  H.Daemon->Start();
  auto reader = H.Connect();
  // A tiny receive window, so the kernel cannot soak up the stream for it.
  test::LineClient stalled(H.Daemon->LocalPort(), {.Read = false, .ReceiveBuffer = 4096});
  ASSERT_TRUE(H.PollUntil([&] { return DisplayedStartingWith("Client connecting:") == 2; }));

  const std::string padding(100, 'x');
  int n = 0;
  for (int batch = 0; batch < 100; ++batch) {
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
      const std::string line = "line " + std::to_string(++n) + " " + padding;
      H.Daemon->SendToAllClients(line);
      expected += line + "\r\n";
    }
    const std::string lastLine = expected.substr(expected.rfind("line "));
    ASSERT_TRUE(H.PollUntil([&] { return reader->EndsWith(lastLine); })) << "batch " << batch;
    ASSERT_EQ(reader->Take(), expected) << "batch " << batch;
  }
  EXPECT_EQ(DisplayedStartingWith("Client disconnecting: 127.0.0.1"), 1u);
  const std::string who =
      "There are 1 connected users:\r\n127.0.0.1:" + std::to_string(reader->LocalPort()) +
      " 31.01.2024 13:05:09\r\n";
  EXPECT_EQ(H.Ask(*reader, "who", who), who);
}

TEST_F(TcpCmdConnectionTest, DataBeyondTheLineLimitWithoutLineEndIsThrownAway) {
  H.Daemon->Start();
  auto client = H.Connect();
  const size_t sent = TTcpSrvClient::kMaxLineLength + 4464;
  const std::string chunk(sent / 8, 'x');
  for (int i = 0; i < 8; ++i) {  // in pieces, so the test thread never blocks in send
    client->Send(chunk);
    H.Ctx.poll();
  }
  const std::string reply = H.Ask(*client, "\r\ntime", kTimeReply);
  ASSERT_TRUE(reply.ends_with(kTimeReply));
  // At most the x's after the discarded part come back as an unknown word.
  EXPECT_LT(reply.size(), sent - TTcpSrvClient::kMaxLineLength + 100);
}

TEST_F(TcpCmdConnectionTest, LinesFromAnotherThreadArePostedToTheServiceThread) {
  H.Daemon->Start();
  auto client = H.Connect();
  std::thread other([&] { H.Daemon->SendToAllClients("from another thread"); });
  other.join();
  ASSERT_TRUE(H.PollUntil([&] { return client->EndsWith("from another thread\r\n"); }));
  EXPECT_EQ(H.Ask(*client, "history", "thread\r\n"), "from another thread\r\n");
}

TEST_F(TcpCmdConnectionTest, StartThrowsWhenItCannotListen) {
  H.Daemon->Start();
  const std::string taken = std::to_string(H.Daemon->LocalPort());
  const struct {
    std::string Addr, Port;
    bool SystemError;
  } cases[] = {
      {"127.0.0.1", taken, true},     // another socket listens there
      {"127.0.0.1", "http", false},   // ports are numbers
      {"127.0.0.1", "70000", false},  // out of range
      {"127.0.0.1", "", false},       // empty
      {"127.0.1", "0", false},        // not an IPv4 address
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Addr + ":" + c.Port);
    TTcpDaemon other(H.Ctx);
    other.SetAddr(c.Addr);
    other.SetPort(c.Port);
    if (c.SystemError)
      EXPECT_THROW(other.Start(), std::system_error);
    else
      EXPECT_THROW(other.Start(), std::runtime_error);
    EXPECT_EQ(other.LocalPort(), 0);
  }
}

TEST_F(TcpCmdConnectionTest, StopClosesTheListenerAndEveryConnection) {
  H.Daemon->Start();
  auto a = H.Connect();
  auto b = H.Connect();
  H.Daemon->Stop();
  EXPECT_EQ(H.Daemon->LocalPort(), 0);
  ASSERT_TRUE(H.PollUntil([&] { return a->Closed() && b->Closed(); }));
  EXPECT_EQ(DisplayedStartingWith("Client disconnecting: 127.0.0.1"), 2u);
}

// Destroying the daemon with reads, writes and a close still queued must leave
// nothing behind that a later handler could touch (the sanitizer build checks).
TEST_F(TcpCmdConnectionTest, DestroyingWithWorkPendingClosesConnectionsSafely) {
  H.Daemon->Start();
  auto a = H.Connect();
  auto b = H.Connect();
  a->Send("who\r\nhistory\r\n");
  b->Send("exit\r\n");
  for (int i = 0; i < 1000; ++i) H.Daemon->SendToAllClients("pending " + std::to_string(i));
  H.Daemon.reset();
  ASSERT_TRUE(H.PollUntil([&] { return a->Closed() && b->Closed(); }));
  H.Ctx.poll();  // handlers left over from the daemon run and find it gone
}

}  // namespace
}  // namespace zev
