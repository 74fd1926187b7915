// The received-mail file: its lines in front of the message, the message byte for
// byte, its name, and which failures leave no file behind.
#include <gtest/gtest.h>

#include <regex>

#include "common/ksLib2.h"
#include "ServerModulFixture.h"
#include "support/TestDoubles.h"

namespace zev {
namespace {

using test::SmtpPeer;

class ReceivedMailFileTest : public test::ServerModulFixture {
 protected:
  void SetUp() override {
    ServerModulFixture::SetUp();
    Start();
  }
  // MAIL and RCPT for each recipient, then DATA; returns the reply to DATA.
  static std::string Open(SmtpPeer& peer, const std::vector<std::string>& recipients) {
    EXPECT_EQ(SmtpPeer::Code(peer.Command("MAIL FROM:<sender@x.test>")), 250);
    for (const auto& r : recipients)
      EXPECT_EQ(SmtpPeer::Code(peer.Command("RCPT TO:<" + r + ">")), 250);
    return peer.Command("DATA");
  }
  // A message of exactly size octets in 100-octet lines (size >= 2).
  static std::string MessageOfSize(size_t size) {
    std::string m;
    while (size - m.size() > 100) m += std::string(98, 'x') + "\r\n";
    return m + std::string(size - m.size() - 2, 'y') + "\r\n";
  }
};

TEST_F(ReceivedMailFileTest, RecipientLinesInOrderThenPeerThenTheMessageAsSent) {
  const std::string message =
      "From: Sender <sender@x.test>\r\nTo: zoe@x.test\r\nSubject: 8-bit\r\n\r\n"
      ".a line that starts with a dot\r\n.\r\n..\r\n"
      "Umlaute \xC4\xD6\xDC \xE4\xF6\xFC \xDF\r\nbytes \x01\x7F\x80\xFF end\r\n";
  std::string output;
  ASSERT_EQ(
      test::RunPeerProgram({"python3", ZEV_FIXTURE_DIR "/smtp/send_mail.py", std::to_string(Port()),
                            "sender@x.test", "zoe@x.test", "adam@y.test", "mia@z.test"},
                           message, &output),
      0)
      << output;
  EXPECT_EQ(OnlyMail(), Head({"zoe@x.test", "adam@y.test", "mia@z.test"}) + message);
  EXPECT_TRUE(std::regex_match(DropFiles().at(0), std::regex(R"(\d{17}\d+\.eml)")))
      << DropFiles().at(0);
}

TEST_F(ReceivedMailFileTest, BareLineEndsAndBinaryBytesAreStoredAsTheyArrive) {
  const std::string longest(998, 'L');  // 1000 octets with CR LF: the most a line may hold
  const std::string stored = std::string("Subject: raw\r\n\r\n") +
                             "bare LF\nstays\r\nbare CR\rstays\r\n"
                             "\n.\nis no end\r\n\r.\ris no end either\r\n" +
                             longest + "\r\n" + std::string("NUL \0 and \xFF\r\n", 13) +
                             ".dot stuffed\r\nlast\r\n";
  const std::string wire = std::regex_replace(stored, std::regex("\r\n\\."), "\r\n..");
  auto peer = Greeted();
  ASSERT_EQ(SmtpPeer::Code(Open(*peer, {"a@x.test"})), 354);
  ASSERT_TRUE(peer->Send(wire + ".\r\n"));
  EXPECT_EQ(SmtpPeer::Code(peer->Reply()), 250);
  // The positive reply comes only once the file is complete under its final name.
  EXPECT_EQ(OnlyMail(), Head({"a@x.test"}) + stored);
}

TEST_F(ReceivedMailFileTest, MessagesInTheSameMillisecondOnOneConnectionGetTheirOwnNames) {
  const TimePoint now = std::chrono::system_clock::now();
  test::ManualClock clock(now);  // every stamp falls in the same millisecond
  auto peer = Greeted();
  for (const char* text : {"first\r\n", "second\r\n"}) {
    ASSERT_EQ(SmtpPeer::Code(Open(*peer, {"a@x.test"})), 354);
    ASSERT_TRUE(peer->Send(std::string(text) + ".\r\n"));
    ASSERT_EQ(SmtpPeer::Code(peer->Reply()), 250);
  }
  // Sorted, "<stamp><n>-1.eml" comes before "<stamp><n>.eml".
  const auto names = DropFiles();
  ASSERT_EQ(names.size(), 2u);
  std::smatch first;
  ASSERT_TRUE(std::regex_match(names[1], first, std::regex(R"((\d{17})(\d+)\.eml)"))) << names[1];
  EXPECT_EQ(first[1], CompactStamp(now));
  EXPECT_EQ(names[0], first[1].str() + first[2].str() + "-1.eml");
  EXPECT_EQ(test::ReadFile(DropDir() + "/" + names[1]), Head({"a@x.test"}) + "first\r\n");
  EXPECT_EQ(test::ReadFile(DropDir() + "/" + names[0]), Head({"a@x.test"}) + "second\r\n");
}

TEST_F(ReceivedMailFileTest, DataOutcomesAtTheLimits) {
  const struct {
    const char* What;
    std::string Data;
    int Code;
  } cases[] = {
      {"exactly the size limit", MessageOfSize(kSizeLimit), 250},
      {"one octet over the size limit", MessageOfSize(kSizeLimit + 1), 552},
      {"a text line of 1001 octets", "a\r\n" + std::string(999, 'x') + "\r\nb\r\n", 500},
  };
  for (const auto& c : cases) {
    auto peer = Greeted();
    ASSERT_EQ(SmtpPeer::Code(Open(*peer, {"a@x.test"})), 354) << c.What;
    ASSERT_TRUE(peer->Send(c.Data + ".\r\n"));
    EXPECT_EQ(SmtpPeer::Code(peer->Reply()), c.Code) << c.What;
    if (c.Code == 250) {
      EXPECT_EQ(OnlyMail(), Head({"a@x.test"}) + c.Data) << c.What;
    } else {
      EXPECT_TRUE(DropFiles().empty()) << c.What;
    }
    // The dialogue stays in step after a refused message.
    EXPECT_EQ(SmtpPeer::Code(peer->Command("NOOP")), 250) << c.What;
    for (const auto& name : DropFiles()) std::filesystem::remove(DropDir() + "/" + name);
  }
}

TEST_F(ReceivedMailFileTest, DeclaredSizeOverTheLimitIsRefusedAtMail) {
  const struct {
    int64_t Declared;
    int Code;
  } cases[] = {{kSizeLimit, 250}, {kSizeLimit + 1, 552}};
  for (const auto& c : cases) {
    auto peer = Greeted();
    EXPECT_EQ(
        SmtpPeer::Code(peer->Command("MAIL FROM:<s@x.test> SIZE=" + std::to_string(c.Declared))),
        c.Code)
        << c.Declared;
  }
}

TEST_F(ReceivedMailFileTest, MissingDropDirectoryGivesTemporaryFailureAndNoFile) {
  std::filesystem::remove_all(DropDir());
  auto peer = Greeted();
  ASSERT_EQ(SmtpPeer::Code(Open(*peer, {"a@x.test"})), 354);
  ASSERT_TRUE(peer->Send("lost\r\n.\r\n"));
  EXPECT_EQ(SmtpPeer::Code(peer->Reply()), 451);
  EXPECT_FALSE(std::filesystem::exists(DropDir()));
  // Once the directory is back, the client's retry succeeds on the same session.
  std::filesystem::create_directories(DropDir());
  ASSERT_EQ(SmtpPeer::Code(Open(*peer, {"a@x.test"})), 354);
  ASSERT_TRUE(peer->Send("retried\r\n.\r\n"));
  EXPECT_EQ(SmtpPeer::Code(peer->Reply()), 250);
  EXPECT_EQ(OnlyMail(), Head({"a@x.test"}) + "retried\r\n");
}

TEST_F(ReceivedMailFileTest, ClientGoneInTheMiddleOfDataLeavesNoFile) {
  auto peer = Greeted();
  ASSERT_EQ(SmtpPeer::Code(Open(*peer, {"a@x.test"})), 354);
  ASSERT_TRUE(peer->Send("Subject: half\r\n\r\nsome text\r\n"));
  // While the message comes in, it is a ".tmp" file held locked.
  const auto names = DropFiles();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with(".tmp")) << names[0];
  EXPECT_TRUE(IsFileInUse(DropDir() + "/" + names[0]));
  peer->Close();
  EXPECT_TRUE(test::WaitUntil([] { return DropFiles().empty(); }, std::chrono::seconds(5)));
}

TEST_F(ReceivedMailFileTest, TheThousandAndFirstRecipientIsRefused) {
  auto peer = Greeted();
  std::string group = "MAIL FROM:<s@x.test>\r\n";
  std::vector<std::string> recipients;
  for (int i = 0; i < 1001; ++i) {
    recipients.push_back("r" + std::to_string(i) + "@x.test");
    group += "RCPT TO:<" + recipients.back() + ">\r\n";
  }
  ASSERT_TRUE(peer->Send(group));
  for (int i = 0; i <= 1000; ++i) ASSERT_EQ(SmtpPeer::Code(peer->Reply()), 250) << i;
  EXPECT_EQ(SmtpPeer::Code(peer->Reply()), 452);
  ASSERT_EQ(SmtpPeer::Code(peer->Command("DATA")), 354);
  ASSERT_TRUE(peer->Send("many\r\n.\r\n"));
  EXPECT_EQ(SmtpPeer::Code(peer->Reply()), 250);
  recipients.pop_back();
  EXPECT_EQ(OnlyMail(), Head(recipients) + "many\r\n");
}

}  // namespace
}  // namespace zev
