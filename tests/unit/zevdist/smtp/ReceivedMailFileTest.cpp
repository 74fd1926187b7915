// The received-mail file: its lines in front of the message, the message byte for
// byte (but for the client's own envelope fields, renamed), its name, its size
// limit, and which failures leave no file behind.
#include <gtest/gtest.h>

#include <regex>

#include "ServerModulFixture.h"
#include "common/ksLib2.h"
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
  // Data as it goes over the wire: a dot doubled at the start of every line.
  static std::string Stuffed(const std::string& data) {
    std::string wire = data.starts_with('.') ? "." : "";
    return wire + std::regex_replace(data, std::regex("\r\n\\."), "\r\n..");
  }
};

TEST_F(ReceivedMailFileTest, RecipientLinesInOrderThenPeerThenTheMessageAsSent) {
  const std::string message =
      "From: Sender <sender@x.test>\r\nTo: zoe@x.test\r\nSubject: 8-bit\r\n\r\n"
      ".a line that starts with a dot\r\n.\r\n..\r\n"
      "Umlaute \xC4\xD6\xDC \xE4\xF6\xFC \xDF\r\nbytes \x01\x7F\x80\xFF end\r\n";
  std::string output;
  ASSERT_EQ(
      test::RunPeerProgram({"/usr/bin/python3", ZEV_FIXTURE_DIR "/smtp/send_mail.py", std::to_string(Port()),
                            "sender@x.test", "zoe@x.test", "adam@y.test", "mia@z.test"},
                           message, &output),
      0)
      << output;
  EXPECT_EQ(OnlyMail(), Head({"zoe@x.test", "adam@y.test", "mia@z.test"}) + message);
  EXPECT_TRUE(std::regex_match(DropFiles().at(0), std::regex(R"(\d{17}\d+\.eml)")))
      << DropFiles().at(0);
}

// A recipient address is the peer's bytes: it is stored in the ANSI code page, and
// each octet that is not UTF-8 becomes one "?" of its own, leaving the rest alone.
TEST_F(ReceivedMailFileTest, RecipientAddressesInTheAnsiCodePage) {
  const struct {
    std::string Sent, Stored;
  } cases[] = {
      {"49170\xFF"
       "00130@sms.example",
       "49170?00130@sms.example"},
      {"\xF0"
       "4917000000201@sms.example",
       "?4917000000201@sms.example"},  // lead, nothing follows
      {"\x80"
       "x@x.test",
       "?x@x.test"},  // continuation alone
      {"a\xC0\xAF"
       "b@x.test",
       "a??b@x.test"},  // overlong "/"
      {"j\xC3\xBC"
       "rgen@x.test",
       "j\xFC"
       "rgen@x.test"},
      {"\xE2\x82\xAC"
       "5@x.test",
       "\x80"
       "5@x.test"},                         // the euro sign
      {"\xE6\x97\xA5@x.test", "?@x.test"},  // not in the code page: one "?"
  };
  std::vector<std::string> sent, stored;
  for (const auto& c : cases) {
    sent.push_back(c.Sent);
    stored.push_back(c.Stored);
  }
  auto peer = Greeted();
  ASSERT_EQ(SmtpPeer::Code(Open(*peer, sent)), 354);
  ASSERT_TRUE(peer->Send("body\r\n.\r\n"));
  ASSERT_EQ(SmtpPeer::Code(peer->Reply()), 250);
  EXPECT_EQ(OnlyMail(), Head(stored) + "body\r\n");
}

// Only the listener sets the envelope: the client's own fields of those names are
// kept, renamed, wherever they stand in its header; its body is left as it is.
TEST_F(ReceivedMailFileTest, ClientsOwnEnvelopeFieldsAreRenamed) {
  const std::string message =
      "x-receiver: 4917000000999@sms.example\r\n"
      "x-sender: forged@evil.example\r\n"
      "Subject: forged\r\n"
      "X-Remote-IP :\r\n 10.0.0.1\r\n"
      "\r\n"
      "x-receiver: 4917000000998@sms.example\r\n";
  auto peer = Greeted();
  ASSERT_EQ(Deliver(*peer, "4917000000201@sms.example", message), 250);
  EXPECT_EQ(OnlyMail(), Head({"4917000000201@sms.example"}) +
                            "x-client-receiver: 4917000000999@sms.example\r\n"
                            "x-client-sender: forged@evil.example\r\n"
                            "Subject: forged\r\n"
                            "X-client-Remote-IP :\r\n 10.0.0.1\r\n"
                            "\r\n"
                            "x-receiver: 4917000000998@sms.example\r\n");
}

TEST_F(ReceivedMailFileTest, BareLineEndsAndBinaryBytesAreStoredAsTheyArrive) {
  Configure([](TGlobalConfig& c) { c.MaxFileSize = 2; });
  const std::string longest(998, 'L');  // 1000 octets with CR LF: RFC 5321's line limit
  const std::string stored = std::string("Subject: raw\r\n\r\n") +
                             "bare LF\nstays\r\nbare CR\rstays\r\n"
                             "\n.\nis no end\r\n\r.\ris no end either\r\n" +
                             longest + "\r\n" + std::string("NUL \0 and \xFF\r\n", 13) +
                             ".dot stuffed\r\nlast\r\n";
  const std::string wire = Stuffed(stored);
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

// The limit is the distributor's on the whole file: the lines in front and the
// renamed client fields count with the message.
TEST_F(ReceivedMailFileTest, DataOutcomesAtTheLimits) {
  const std::vector<std::string> one = {"a@x.test"};
  const std::vector<std::string> three = {"a@x.test", "bb@x.test", "ccc@x.test"};
  const size_t room1 = kSizeLimit - Head(one).size();
  const size_t room3 = kSizeLimit - Head(three).size();
  const std::string forged = "x-sender: f\r\n";  // stored 7 octets longer
  const struct {
    const char* What;
    std::vector<std::string> Recipients;
    std::string Data;
    int Code;
    std::string Stored;  // the message as stored when it differs from Data
  } cases[] = {
      {"file exactly at the limit", one, MessageOfSize(room1), 250, ""},
      {"file one octet over the limit", one, MessageOfSize(room1 + 1), 552, ""},
      {"three recipients, file at the limit", three, MessageOfSize(room3), 250, ""},
      {"three recipients, file one octet over", three, MessageOfSize(room3 + 1), 552, ""},
      {"renamed field, file at the limit", one, forged + MessageOfSize(room1 - forged.size() - 7),
       250, "x-client-sender: f\r\n" + MessageOfSize(room1 - forged.size() - 7)},
      {"renamed field, file one octet over", one, forged + MessageOfSize(room1 - forged.size() - 6),
       552, ""},
      {"one text line as long as the limit allows", one, std::string(room1 - 2, 'x') + "\r\n", 250,
       ""},
  };
  for (const auto& c : cases) {
    auto peer = Greeted();
    ASSERT_EQ(SmtpPeer::Code(Open(*peer, c.Recipients)), 354) << c.What;
    ASSERT_TRUE(peer->Send(c.Data + ".\r\n"));
    EXPECT_EQ(SmtpPeer::Code(peer->Reply()), c.Code) << c.What;
    if (c.Code == 250) {
      const std::string mail = OnlyMail();
      EXPECT_EQ(mail, Head(c.Recipients) + (c.Stored.empty() ? c.Data : c.Stored)) << c.What;
      EXPECT_LE(mail.size(), static_cast<size_t>(kSizeLimit)) << c.What;
    } else {
      EXPECT_TRUE(DropFiles().empty()) << c.What;
    }
    // The dialogue stays in step after a refused message.
    EXPECT_EQ(SmtpPeer::Code(peer->Command("NOOP")), 250) << c.What;
    for (const auto& name : DropFiles()) std::filesystem::remove(DropDir() + "/" + name);
  }
}

// Only the message size bounds a text line: lines far longer than any buffer are
// stored byte for byte, whatever falls where the listener splits them.
TEST_F(ReceivedMailFileTest, TextLinesOfAnyLengthAreStoredAsSent) {
  Configure([](TGlobalConfig& c) { c.MaxFileSize = 1000; });
  std::string crowded;  // bare CRs and LFs at every other octet
  for (int i = 0; i < 100000; ++i) crowded += i % 4 == 1 ? '\r' : i % 4 == 3 ? '\n' : 'c';
  const std::string stored = "Subject: " + std::string(70000, 's') + "\r\n" +
                             "x-receiver: after a long header line\r\n\r\n" +
                             std::string(999, 'k') + "\r\n" +     // one over RFC 5321's limit
                             std::string(300000, 'x') + "\r\n" +  //
                             crowded + "\r\n" +                   //
                             "." + std::string(140000, 'd') + "\r\n" + ".\r\n" +
                             std::string(65535, 'e') + "\r\r\n" + ".short\r\n";
  auto peer = Greeted();
  ASSERT_EQ(SmtpPeer::Code(Open(*peer, {"a@x.test"})), 354);
  ASSERT_TRUE(peer->Send(Stuffed(stored) + ".\r\n"));
  ASSERT_EQ(SmtpPeer::Code(peer->Reply(SmtpPeer::Ms(20000))), 250);
  std::string expected = stored;
  expected.insert(expected.find("\r\nx-receiver:") + 4, "client-");
  const std::string mail = OnlyMail();
  ASSERT_EQ(mail.size(), Head({"a@x.test"}).size() + expected.size());
  EXPECT_TRUE(mail == Head({"a@x.test"}) + expected);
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
  Configure([](TGlobalConfig& c) { c.MaxFileSize = 100; });  // room for 1000 lines in front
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
