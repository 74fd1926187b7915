// The received-mail file: its lines in front of the message, the message byte for
// byte (but for the client's own envelope fields, renamed), its name, its size
// limit, and which failures leave no file behind.
#include <gtest/gtest.h>

#include <regex>

#include "ServerModulFixture.h"
#include "common/ksLib2.h"
#include "support/TestDoubles.h"
#include "zevdist/smtp/ReceivedMailFile.h"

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

// The lines in front are in the ANSI code page, as every file the gateway's programs
// exchange; the session took only addresses the code page carries.
TEST_F(ReceivedMailFileTest, RecipientAddressesInTheAnsiCodePage) {
  const struct {
    std::string Sent, Stored;
  } cases[] = {
      {"j\xC3\xBCrgen@x.test", "j\xFCrgen@x.test"},
      {"\xE2\x82\xAC" "5@x.test", "\x80" "5@x.test"},  // the euro sign
      {"\xC3\x98le@x.test", "\xD8le@x.test"},
      {"4917000000201@sms.example", "4917000000201@sms.example"},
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

// A real client with an internationalized recipient: Python's smtplib sends it
// only to a server that offers SMTPUTF8.
TEST_F(ReceivedMailFileTest, SmtpUtf8ClientDeliversToANonAsciiRecipient) {
  const std::string script =
      "import smtplib, sys\n"
      "with smtplib.SMTP('127.0.0.1', int(sys.argv[1]), local_hostname='client.test',"
      " timeout=20) as s:\n"
      "    s.sendmail('anna@example.test', ['j\u00fcrgen@sms.example'],"
      " sys.stdin.buffer.read(), mail_options=['SMTPUTF8'])\n";
  const std::string message = "Subject: utf8\r\n\r\nHallo\r\n";
  std::string output;
  ASSERT_EQ(test::RunPeerProgram({"/usr/bin/python3", "-c", script, std::to_string(Port())}, message,
                                 &output),
            0)
      << output;
  EXPECT_EQ(OnlyMail(), Head({"j\xFCrgen@sms.example"}) + message);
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

// The limit is on the message (RFC 1870's SIZE): the lines in front do not count,
// however many recipients there are; client fields renamed on the way in do.
TEST_F(ReceivedMailFileTest, DataOutcomesAtTheLimits) {
  const std::vector<std::string> one = {"a@x.test"};
  const std::vector<std::string> three = {"a@x.test", "bb@x.test", "ccc@x.test"};
  const size_t room = kSizeLimit;
  const std::string forged = "x-sender: f\r\n";  // stored 7 octets longer
  const struct {
    const char* What;
    std::vector<std::string> Recipients;
    std::string Data;
    int Code;
    std::string Stored;  // the message as stored when it differs from Data
  } cases[] = {
      {"message exactly at the limit", one, MessageOfSize(room), 250, ""},
      {"message one octet over the limit", one, MessageOfSize(room + 1), 552, ""},
      {"three recipients, message at the limit", three, MessageOfSize(room), 250, ""},
      {"three recipients, message one octet over", three, MessageOfSize(room + 1), 552, ""},
      {"renamed field, message at the limit", one, forged + MessageOfSize(room - forged.size() - 7),
       250, "x-client-sender: f\r\n" + MessageOfSize(room - forged.size() - 7)},
      {"renamed field, message one octet over", one,
       forged + MessageOfSize(room - forged.size() - 6), 552, ""},
      {"one text line as long as the limit allows", one, std::string(room - 2, 'x') + "\r\n", 250,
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
      // What the distributor measures agrees.
      const int64_t envelope = ReceivedMailEnvelopeLength(DropDir() + "/" + DropFiles().at(0));
      EXPECT_EQ(envelope, static_cast<int64_t>(Head(c.Recipients).size())) << c.What;
      EXPECT_LE(static_cast<int64_t>(mail.size()) - envelope, kSizeLimit) << c.What;
    } else {
      EXPECT_TRUE(DropFiles().empty()) << c.What;
    }
    // The dialogue stays in step after a refused message.
    EXPECT_EQ(SmtpPeer::Code(peer->Command("NOOP")), 250) << c.What;
    for (const auto& name : DropFiles()) std::filesystem::remove(DropDir() + "/" + name);
  }
}

// The worker's size check takes the envelope lines off a file over the limit: their
// length, read from the head of the file, is that of the block the decoder reads.
TEST_F(ReceivedMailFileTest, EnvelopeLengthOfAMailFile) {
  const std::string body = "From: a@b.test\r\nSubject: s\r\n\r\nbody\r\n";
  const std::string listener = "x-receiver: a@x.test\r\nx-receiver: b@x.test\r\nx-remote-ip: 10.0.0.1\r\n";
  const std::string host = "X-Sender: s@x.test\nX-Receiver: a@x.test\n";
  const struct {
    const char* What;
    std::string Content;
    int64_t Length;
  } cases[] = {
      {"the listener's lines", listener + body, static_cast<int64_t>(listener.size())},
      {"its client's own field after them",
       listener + "x-receiver: forged@x.test\r\n" + body, static_cast<int64_t>(listener.size())},
      {"another writer's lines, LF only", host + "Received: from h\r\n" + body,
       static_cast<int64_t>(host.size())},
      {"no envelope", body, 0},
      {"an empty file", "", 0},
      {"only envelope, no line end", "x-receiver: a@x.test", 20},
      {"an envelope line too long", "x-receiver: " + std::string(5000, 'a') + "\r\n" + body, 0},
  };
  const std::string path = DropDir() + "/length.eml";
  for (const auto& c : cases) {
    test::WriteFile(path, c.Content);
    EXPECT_EQ(ReceivedMailEnvelopeLength(path), c.Length) << c.What;
  }
  EXPECT_EQ(ReceivedMailEnvelopeLength(DropDir() + "/missing.eml"), -1);
  EXPECT_EQ(ReceivedMailEnvelopeLength(DropDir()), -1);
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

// A client with a longer list sends the rest in another transaction; the recipients
// refused meanwhile are no errors that would end its session.
TEST_F(ReceivedMailFileTest, TheThousandAndFirstRecipientIsRefused) {
  auto peer = Greeted();
  std::string group = "MAIL FROM:<s@x.test>\r\n";
  std::vector<std::string> recipients;
  for (int i = 0; i < 1030; ++i) {
    recipients.push_back("r" + std::to_string(i) + "@x.test");
    group += "RCPT TO:<" + recipients.back() + ">\r\n";
  }
  ASSERT_TRUE(peer->Send(group));
  for (int i = 0; i <= 1000; ++i) ASSERT_EQ(SmtpPeer::Code(peer->Reply()), 250) << i;
  for (int i = 1000; i < 1030; ++i) ASSERT_EQ(SmtpPeer::Code(peer->Reply()), 452) << i;
  ASSERT_EQ(SmtpPeer::Code(peer->Command("DATA")), 354);
  ASSERT_TRUE(peer->Send("many\r\n.\r\n"));
  EXPECT_EQ(SmtpPeer::Code(peer->Reply()), 250);
  recipients.resize(1000);
  EXPECT_EQ(OnlyMail(), Head(recipients) + "many\r\n");
}

}  // namespace
}  // namespace zev
