// The listener's lines in the distributor's trace: a transaction line for every
// message whose data ended, a line for every other refusal, each in the file by the
// time the client has the reply, and nothing of a secret.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "ServerModulFixture.h"
#include "platform/AnsiCodePage.h"
#include "support/TestLog.h"
#include "zevdist/smtp/ReceivedMailFile.h"
#include "zevdist/smtp/SmtpTrace.h"

namespace zev {
namespace {

using test::SmtpPeer;

struct TTraceLine {
  std::string Session, Message;
};

class SmtpTraceTest : public test::ServerModulFixture {
 protected:
  void SetUp() override {
    ServerModulFixture::SetUp();
    FTrace = test::OpenTestLog("DIST", true);
    // As in the daemon: the service thread's lines wait for its flushes.
    FTrace->Log.SetBatched(true);
    Start();
  }
  void TearDown() override {
    ServerModulFixture::TearDown();
    FTrace.reset();
  }
  // The trace's lines as they are in the file now.
  std::vector<TTraceLine> TraceLines() const {
    std::vector<TTraceLine> lines;
    std::istringstream in(test::ReadFile(FTrace->Log.FileName()));
    std::string line;
    while (std::getline(in, line)) {
      // date;time;elapsed;session;message CR
      size_t pos = 0;
      for (int i = 0; i < 3; ++i) pos = line.find(';', pos) + 1;
      const size_t end = line.find(';', pos);
      lines.push_back({line.substr(pos, end - pos), line.substr(end + 1, line.size() - end - 2)});
    }
    return lines;
  }
  std::string TraceText() const { return test::ReadFile(FTrace->Log.FileName()); }

  std::unique_ptr<test::TestLog> FTrace;
};

const std::string kRefused = "smtp: refused client=127.0.0.1 ";

TEST_F(SmtpTraceTest, EveryRefusalIsInTheTraceWhenItsReplyArrives) {
  const struct {
    const char* Name;
    std::vector<std::string> Commands;  // after EHLO; the last one is refused
    std::string Line;
  } cases[] = {
      {"size declared over the limit",
       {"MAIL FROM:<a@x.test> SIZE=5000"},
       "command=MAIL reply=\"552 5.3.4 Message size exceeds fixed maximum message size\""},
      {"recipient the code page cannot carry",
       {"MAIL FROM:<a@x.test>", "RCPT TO:<\xCE\xA9@x.test>"},
       "command=RCPT reply=\"553 5.6.7 Recipient address has characters this gateway cannot "
       "carry (" + AnsiCodePageName() + " only)\""},
      {"recipient before a sender",
       {"RCPT TO:<b@x.test>"},
       "command=RCPT reply=\"503 5.5.1 Error: need MAIL command\""},
      // The verb is named, the credentials never.
      {"login attempt", {"AUTH PLAIN AGFubmEAc2VjcmV0"},
       "command=AUTH reply=\"500 5.5.2 Syntax Error\""},
      {"credentials on a line of their own", {"YW5uYTpzZWNyZXQ="},
       "command=unknown reply=\"500 5.5.2 Syntax Error\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto peer = Greeted();
    std::string reply;
    for (const auto& command : c.Commands) reply = peer->Command(command);
    ASSERT_GE(SmtpPeer::Code(reply), 500) << reply;
    // No wait: the line is written before the reply is sent.
    const auto lines = TraceLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().Message, kRefused + c.Line);
    EXPECT_EQ(lines.back().Session.size(), 12u);
    EXPECT_EQ(peer->Command("QUIT").substr(0, 3), "221");
  }
  const std::string text = TraceText();
  EXPECT_EQ(text.find("AGFubmEAc2VjcmV0"), std::string::npos);
  EXPECT_EQ(text.find("YW5uYTpzZWNyZXQ="), std::string::npos);
}

// A transaction line for each message whose data ended: the file the worker takes
// and the id its conversion's lines will carry, or "-" when no file was kept.
TEST_F(SmtpTraceTest, EveryMessageGetsATransactionLine) {
  const std::string longSender = std::string(400, 's') + "@x.test";
  const std::string small = "Subject: hi\r\n\r\nHello\r\n";
  const std::string big = "Subject: big\r\n\r\n" + std::string(2000, 'x') + "\r\n";
  const struct {
    const char* Name;
    std::function<void()> Setup;
    std::string Sender;
    std::vector<std::string> Recipients;
    std::string Message;
    std::string Reply;  // its start
    bool Kept;
    std::string From;  // as the line quotes it
  } cases[] = {
      {"stored", [] {}, "anna@x.test", {"4911@gw.test", "4912@gw.test"}, small,
       "250 2.0.0 Ok: message accepted", true, "anna@x.test"},
      {"null sender", [] {}, "", {"4911@gw.test"}, small, "250", true, ""},
      {"sender clipped", [] {}, longSender, {"4911@gw.test"}, small, "250", true,
       std::string(300, 's') + "... (407 bytes)"},
      {"over the size limit", [] {}, "anna@x.test", {"4911@gw.test"}, big,
       "552 5.3.4 Message size exceeds fixed maximum message size", false, "anna@x.test"},
      {"not stored",
       [this] { Configure([](TGlobalConfig& c) { c.SmtpMailDropPath = "c:\\nowhere"; }); },
       "anna@x.test", {"4911@gw.test"}, small,
       "451 4.3.0 Error: message not stored, try again later", false, "anna@x.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& f : DropFiles()) std::filesystem::remove(DropDir() + "/" + f);
    c.Setup();
    auto peer = Greeted();
    ASSERT_EQ(SmtpPeer::Code(peer->Command("MAIL FROM:<" + c.Sender + ">")), 250);
    for (const auto& r : c.Recipients) ASSERT_EQ(SmtpPeer::Code(peer->Command("RCPT TO:<" + r + ">")), 250);
    ASSERT_EQ(SmtpPeer::Code(peer->Command("DATA")), 354);
    ASSERT_TRUE(peer->Send(c.Message + ".\r\n"));
    const std::string reply = peer->Reply();
    ASSERT_EQ(reply.rfind(c.Reply, 0), 0u) << reply;
    const auto files = DropFiles();
    ASSERT_EQ(files.size(), c.Kept ? 1u : 0u);
    const std::string file = c.Kept ? files[0] : "-";
    const std::string id = c.Kept ? MailTransactionId(file) : "-";
    const auto lines = TraceLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().Message,
              "smtp: txn=" + id + " client=127.0.0.1 from=<" + c.From + "> rcpts=" +
                  std::to_string(c.Recipients.size()) + " size=" +
                  std::to_string(c.Message.size()) + " file=" + file + " reply=\"" +
                  reply.substr(0, reply.size() - 2) + "\"");
    // The refusal is the transaction line's, not a second one.
    if (lines.size() > 1) {
      EXPECT_EQ(lines[lines.size() - 2].Message.find(kRefused), std::string::npos);
    }
    Configure([](TGlobalConfig& c) { c.SmtpMailDropPath = "c:\\drop"; });
  }
}

// A client that sends nothing but junk fills the trace with a bounded number of
// lines, all under its session's id.
TEST_F(SmtpTraceTest, RefusalsOfOneSessionAreBounded) {
  auto peer = Greeted();
  for (int i = 0; i < TSmtpTrace::kMaxRefusals + 10; ++i)
    ASSERT_EQ(SmtpPeer::Code(peer->Command("JUNK " + std::to_string(i))), 500);
  const auto lines = TraceLines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(TSmtpTrace::kMaxRefusals + 1));
  for (const auto& l : lines) EXPECT_EQ(l.Session, lines[0].Session);
  EXPECT_EQ(lines.back().Message, kRefused + "further refusals of this session are not logged");
}

}  // namespace
}  // namespace zev
