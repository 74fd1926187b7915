// Scripted console dialogues over loopback: the commands and their replies in
// both output modes, the history, and the pushes of log lines.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/TcpCmd.h"
#include "support/ConsoleHarness.h"
#include "support/TestDoubles.h"

namespace zev {
namespace {

const std::string kTimeReply = "31.01.2024 13:05:09\r\n";
const std::string kSyncReply = "Unknown command: 'sync'\r\nType help if you need help...\r\n";

class TcpCmdDialogueTest : public ::testing::Test {
 protected:
  void SetUp() override { H.Daemon->Start(); }

  // The line gets no answer: the reply to the line after it arrives alone.
  void ExpectNoReply(test::LineClient& client, const std::string& line) {
    EXPECT_EQ(H.Ask(client, line + "\r\nsync", kSyncReply), kSyncReply) << line;
  }
  // Pushes a log line and returns what the client received for it.
  std::string Pushed(test::LineClient& client, const std::string& line) {
    H.Daemon->SendToAllClients(line);
    H.PollUntil([&] { return client.EndsWith(line + "\r\n"); });
    return client.Take();
  }

  test::ManualClock FClock{FromLocalTime(2024, 1, 31, 13, 5, 9)};
  test::ConsoleHarness H;
};

TEST_F(TcpCmdDialogueTest, HelpListsTheCommandsWhateverTheCase) {
  const std::string help =
      "Commands are:\r\n"
      "   exit        Close current session\r\n"
      "   time        Display server time and date\r\n"
      "   who         Display connected clients\r\n"
      "   history     Display log history lines\r\n"
      "   help        Show this help text\r\n";
  auto client = H.Connect();
  EXPECT_EQ(H.Ask(*client, "help", help), help);
  EXPECT_EQ(H.Ask(*client, "HeLp", help), help);
}

TEST_F(TcpCmdDialogueTest, TimeTellsTheServersLocalTime) {
  auto client = H.Connect();
  EXPECT_EQ(H.Ask(*client, "time", "\r\n"), kTimeReply);
  FClock.Advance(std::chrono::hours(26));
  EXPECT_EQ(H.Ask(*client, "TIME", "\r\n"), "01.02.2024 15:05:09\r\n");
}

TEST_F(TcpCmdDialogueTest, WhoListsConnectionsNewestFirst) {
  auto first = H.Connect();
  const std::string firstLine =
      "127.0.0.1:" + std::to_string(first->LocalPort()) + " 31.01.2024 13:05:09\r\n";
  const std::string alone = "There are 1 connected users:\r\n" + firstLine;
  EXPECT_EQ(H.Ask(*first, "who", alone), alone);

  FClock.Advance(std::chrono::seconds(1));
  auto second = H.Connect();
  const std::string both =
      "There are 2 connected users:\r\n127.0.0.1:" + std::to_string(second->LocalPort()) +
      " 31.01.2024 13:05:10\r\n" + firstLine;
  EXPECT_EQ(H.Ask(*second, "who", firstLine), both);
  EXPECT_EQ(H.Ask(*first, "Who", firstLine), both);
}

TEST_F(TcpCmdDialogueTest, HistoryKeepsOneLineMoreThanMaxRemLogLines) {
  const struct {
    int32_t Max, Logged, FirstKept;
  } cases[] = {{100, 150, 50}, {0, 150, 150}, {5, 3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Max);
    test::ConsoleHarness h;
    h.Daemon->SetMaxRemLogLines(c.Max);
    h.Daemon->Start();
    TLogEcho& echo = *h.Daemon;  // the way the service log reaches the console
    for (int i = 1; i <= c.Logged; ++i) echo.SendToAllClients("line " + std::to_string(i));
    std::string expected;
    for (int i = c.FirstKept; i <= c.Logged; ++i) expected += "line " + std::to_string(i) + "\r\n";
    auto client = h.Connect();
    EXPECT_EQ(h.Ask(*client, "history", "line " + std::to_string(c.Logged) + "\r\n"), expected);
  }
}

TEST_F(TcpCmdDialogueTest, PushesAndHistoryTakeTheFormOfEachClientsMode) {
  auto plain = H.Connect();
  auto tagged = H.Connect();
  ASSERT_EQ(H.Ask(*tagged, "mode m", "#ok\r\n"), "#ok\r\n");

  // A "#" line is pushed (unchanged, also to tagged clients) but never kept, and
  // neither is an empty one.
  for (const char* line : {"first", "#note", "", "second"}) H.Daemon->SendToAllClients(line);
  H.PollUntil([&] { return plain->EndsWith("second\r\n") && tagged->EndsWith("second\r\n"); });
  EXPECT_EQ(plain->Take(), "first\r\n#note\r\n\r\nsecond\r\n");
  EXPECT_EQ(tagged->Take(), "A:first\r\n#note\r\nA:\r\nA:second\r\n");

  EXPECT_EQ(H.Ask(*plain, "history", "second\r\n"), "first\r\nsecond\r\n");
  EXPECT_EQ(H.Ask(*tagged, "history", "second\r\n"), "I:first\r\nI:second\r\n");
}

TEST_F(TcpCmdDialogueTest, ModeTakesExactlyOneArgumentAndOnlyALowerCaseM) {
  const struct {
    std::string Line, Reply, PushForm;
  } steps[] = {
      {"MODE m", "#ok\r\n", "A:"},
      {"mode M", "#ok\r\n", ""},
      {"mode \"mx\"", "#ok\r\n", "A:"},
      {"mode", "Set mode error\r\n", "A:"},
      {"mode m x", "Set mode error\r\n", "A:"},
      {"mode plain", "#ok\r\n", ""},
      {"mode m x", "Set mode error\r\n", ""},
  };
  auto client = H.Connect();
  for (const auto& s : steps) {
    SCOPED_TRACE(s.Line);
    EXPECT_EQ(H.Ask(*client, s.Line, s.Reply), s.Reply);
    EXPECT_EQ(Pushed(*client, "probe"), s.PushForm + "probe\r\n");
  }
}

TEST_F(TcpCmdDialogueTest, GetAnswersNothingAndRaisesOnRequestWithItsFirstArgument) {
  auto client = H.Connect();
  for (const char* mode : {"mode p", "mode m"}) {
    H.Ask(*client, mode, "#ok\r\n");
    ExpectNoReply(*client, "get status");  // no OnRequest assigned
  }

  std::vector<std::pair<int32_t, std::string>> requests;
  H.Daemon->SetOnRequest(
      [&](int32_t id, const std::string& msg) { requests.emplace_back(id, msg); });
  for (const char* line :
       {"get", "GET status", "get a b c d e f g h i j", "get w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11"})
    ExpectNoReply(*client, line);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].second, "status");
  EXPECT_EQ(requests[1].second, "a");   // ten arguments still execute
  EXPECT_EQ(requests[2].second, "w1");  // a twelfth word is ignored
  EXPECT_EQ(requests[0].first, requests[2].first);
}

TEST_F(TcpCmdDialogueTest, SendToClientsAnswersOnlyTheAskerInItsMode) {
  auto plain = H.Connect();
  auto tagged = H.Connect();
  H.Ask(*tagged, "mode m", "#ok\r\n");
  H.Daemon->SetOnRequest(
      [&](int32_t id, const std::string& msg) { H.Daemon->SendToClients(id, "value of " + msg); });

  EXPECT_EQ(H.Ask(*plain, "get a", "\r\n"), "value of a\r\n");
  EXPECT_EQ(H.Ask(*tagged, "get b", "\r\n"), "#value of b\r\n");
  ExpectNoReply(*plain, "");  // nothing of the other client's answer arrived
}

TEST_F(TcpCmdDialogueTest, LinesAreEditedBeforeTheyAreRead) {
  const std::string unknownTab = "Unknown command: 'x      y'\r\nType help if you need help...\r\n";
  const std::string unknownLf =
      "Unknown command: 'time\nhelp'\r\nType help if you need help...\r\n";
  const struct {
    std::string Line, Reply;
  } cases[] = {
      {"tjx\b\bime", kTimeReply},
      {"time\r", kTimeReply},
      {"\"x\ty\"", unknownTab},   // the quote takes column 0, the TAB pads to 8
      {"time\nhelp", unknownLf},  // LF alone ends no line: one unknown word
      {"FoO bar", "Unknown command: 'FoO'\r\nType help if you need help...\r\n"},
  };
  auto client = H.Connect();
  for (const auto& c : cases) EXPECT_EQ(H.Ask(*client, c.Line, c.Reply), c.Reply) << c.Line;
}

// Operators' terminals decode the ANSI code page: log lines, the history and replies
// go out in it, and what a peer types is read in it.
TEST_F(TcpCmdDialogueTest, TheWireCarriesTheAnsiCodePage) {
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";  // ü ß €
  const std::string ansi = "Gr\xFC\xDF" "e \x80";
  auto client = H.Connect();
  H.Daemon->SendToAllClients(utf8);
  H.PollUntil([&] { return client->EndsWith(ansi + "\r\n"); });
  EXPECT_EQ(client->Take(), ansi + "\r\n");
  EXPECT_EQ(H.Ask(*client, "history", "\r\n"), ansi + "\r\n");

  const std::string unknown =
      "Unknown command: 'Z\xFCrich'\r\nType help if you need help...\r\n";
  EXPECT_EQ(H.Ask(*client, "Z\xFCrich", unknown), unknown);
  EXPECT_TRUE(H.WasDisplayed("Received from 127.0.0.1: 'Z\xC3\xBCrich'"));
  std::string requested;
  H.Daemon->SetOnRequest([&](int32_t, const std::string& msg) { requested = msg; });
  ExpectNoReply(*client, "get \xDF\xFCx\b");  // a backspace takes one character
  EXPECT_EQ(requested, "\xC3\x9F\xC3\xBC");
}

TEST_F(TcpCmdDialogueTest, BlankLinesAreIgnored) {
  auto client = H.Connect();
  for (const char* line : {"", "   ", " \t "}) ExpectNoReply(*client, line);
}

}  // namespace
}  // namespace zev
