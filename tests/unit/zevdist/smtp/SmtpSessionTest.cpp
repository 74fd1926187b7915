// The SMTP dialogue of the integrated listener: greeting and extensions, replies
// to commands in and out of sequence, line limits, pipelined groups, addresses in
// UTF-8, the size limit, and the end of a session that sends nothing but junk or
// errors or a line that never ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include "ServerModulFixture.h"

namespace zev {
namespace {

using test::SmtpPeer;

class SmtpSessionTest : public test::ServerModulFixture {
 protected:
  void SetUp() override {
    ServerModulFixture::SetUp();
    Start();
  }
};

TEST_F(SmtpSessionTest, GreetingAndExtensions) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  SmtpPeer peer(Port());
  // The host name comes first in the greeting, as RFC 5321 asks.
  EXPECT_EQ(peer.Reply(), std::string("220 ") + host + " Welcome to the Zevlink SMTP Server\r\n");
  const std::string ehlo = peer.Command("EHLO client.test");
  EXPECT_EQ(SmtpPeer::Code(ehlo), 250);
  // SIZE is the distributor's limit on the mail file: MaxFileSize 1 kilobyte.
  for (const char* line :
       {"250-8BITMIME\r\n", "250-PIPELINING\r\n", "250-SMTPUTF8\r\n", "250 SIZE 1024\r\n"})
    EXPECT_NE(ehlo.find(line), std::string::npos) << line << " in " << ehlo;
  EXPECT_EQ(SmtpPeer::Code(peer.Command("QUIT")), 221);
  EXPECT_TRUE(peer.WaitClosed());
}

TEST_F(SmtpSessionTest, RepliesToCommandsInAndOutOfSequence) {
  const std::string longest = "NOOP " + std::string(505, 'x');  // 512 octets with CR LF
  const struct {
    const char* What;
    std::vector<std::string> Before;  // each must be answered 2xx
    std::string Command;
    const char* Reply;  // the expected reply, or its start
  } cases[] = {
      {"unknown command", {}, "FROB now", "500 5.5.2 Syntax Error\r\n"},
      {"empty line", {}, "", "500 5.5.2 Syntax Error\r\n"},
      {"lower case verb", {}, "helo client.test", "250 "},
      {"HELO without a name", {}, "HELO", "501 "},
      {"MAIL before HELO", {}, "MAIL FROM:<s@x.test>", "503 "},
      {"RCPT before MAIL", {"EHLO c"}, "RCPT TO:<a@x.test>", "503 "},
      {"DATA before MAIL", {"EHLO c"}, "DATA", "503 "},
      {"DATA before RCPT", {"EHLO c", "MAIL FROM:<s@x.test>"}, "DATA", "503 "},
      {"second MAIL", {"EHLO c", "MAIL FROM:<s@x.test>"}, "MAIL FROM:<t@x.test>", "503 "},
      {"DATA after RSET", {"EHLO c", "MAIL FROM:<>", "RCPT TO:<a@x.test>", "RSET"}, "DATA", "503 "},
      {"DATA after a new EHLO",
       {"EHLO c", "MAIL FROM:<>", "RCPT TO:<a@x.test>", "EHLO c"},
       "DATA",
       "503 "},
      {"MAIL without FROM:", {"EHLO c"}, "MAIL TO:<s@x.test>", "501 "},
      {"MAIL with an unknown parameter", {"EHLO c"}, "MAIL FROM:<s@x.test> FOO=1", "555 "},
      {"MAIL with BODY=8BITMIME", {"EHLO c"}, "MAIL FROM:<s@x.test> BODY=8BITMIME", "250 "},
      {"MAIL with SMTPUTF8",
       {"EHLO c"},
       "MAIL FROM:<s@x.test> SMTPUTF8 BODY=8BITMIME",
       "250 "},
      {"MAIL with SMTPUTF8=1", {"EHLO c"}, "MAIL FROM:<s@x.test> SMTPUTF8=1", "555 "},
      {"MAIL from a sender in UTF-8",  // not kept, so any character will do
       {"EHLO c"},
       "MAIL FROM:<\xE6\x97\xA5@x.test> SMTPUTF8",
       "250 "},
      {"MAIL from a sender not in UTF-8", {"EHLO c"}, "MAIL FROM:<\xFC@x.test>", "553 5.1.7 "},
      {"RCPT in UTF-8 that the code page carries",
       {"EHLO c", "MAIL FROM:<> SMTPUTF8"},
       "RCPT TO:<j\xC3\xBCrgen@x.test>",
       "250 "},
      {"RCPT in Cyrillic, which the code page lacks",
       {"EHLO c", "MAIL FROM:<> SMTPUTF8"},
       "RCPT TO:<\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD@x.test>",
       "553 5.6.7 Recipient address has characters this gateway cannot carry"},
      {"RCPT in Latin-1 bytes", {"EHLO c", "MAIL FROM:<>"}, "RCPT TO:<j\xFCrgen@x.test>",
       "553 5.1.3 Recipient address is not valid UTF-8"},
      {"RCPT with an overlong UTF-8 form", {"EHLO c", "MAIL FROM:<>"},
       "RCPT TO:<a\xC0\xAF@x.test>", "553 5.1.3 "},
      {"RCPT with an empty address", {"EHLO c", "MAIL FROM:<>"}, "RCPT TO:<>", "501 "},
      {"RCPT with a source route",
       {"EHLO c", "MAIL FROM:<>"},
       "RCPT TO:<@relay.test:a@x.test>",
       "250 "},
      {"RCPT with a control character", {"EHLO c", "MAIL FROM:<>"}, "RCPT TO:<a\r@x.test>", "501 "},
      {"VRFY", {}, "VRFY postmaster", "252 "},
      {"NOOP", {}, "NOOP", "250 "},
      {"command line of 512 octets", {}, longest, "250 "},
      {"command line of 513 octets", {}, longest + "x", "500 5.5.2 Line too long\r\n"},
  };
  for (const auto& c : cases) {
    SmtpPeer peer(Port());
    ASSERT_EQ(SmtpPeer::Code(peer.Reply()), 220) << c.What;
    for (const auto& b : c.Before)
      ASSERT_EQ(SmtpPeer::Code(peer.Command(b)) / 100, 2) << c.What << ": " << b;
    EXPECT_TRUE(peer.Command(c.Command).starts_with(c.Reply)) << c.What;
    // Whatever the reply, the session goes on.
    EXPECT_EQ(SmtpPeer::Code(peer.Command("NOOP")), 250) << c.What;
  }
}

TEST_F(SmtpSessionTest, PipelinedGroupGetsItsRepliesInOrder) {
  SmtpPeer peer(Port());
  ASSERT_EQ(SmtpPeer::Code(peer.Reply()), 220);
  ASSERT_TRUE(
      peer.Send("EHLO client.test\r\nMAIL FROM:<s@x.test>\r\nRCPT TO:<a@x.test>\r\n"
                "RCPT TO:<b@x.test>\r\nDATA\r\n"));
  for (int code : {250, 250, 250, 250, 354}) EXPECT_EQ(SmtpPeer::Code(peer.Reply()), code);
  ASSERT_TRUE(peer.Send("Subject: p\r\n\r\nbody\r\n.\r\nRSET\r\nQUIT\r\n"));
  for (int code : {250, 250, 221}) EXPECT_EQ(SmtpPeer::Code(peer.Reply()), code);
  EXPECT_EQ(OnlyMail(), Head({"a@x.test", "b@x.test"}) + "Subject: p\r\n\r\nbody\r\n");
}

TEST_F(SmtpSessionTest, SwaksDeliversWithPipelining) {
  // swaks ends the data with CR LF "." CR LF of its own.
  const std::string data = "Subject: swaks\r\n\r\n.dot line\r\nend";
  std::string output;
  ASSERT_EQ(test::RunPeerProgram(
                {"swaks", "--server", "127.0.0.1", "--port", std::to_string(Port()), "--from",
                 "s@x.test", "--to", "a@x.test,b@x.test", "--pipeline", "--data", "-"},
                data, &output),
            0)
      << output;
  EXPECT_NE(output.find("PIPELINING"), std::string::npos) << output;
  EXPECT_EQ(OnlyMail(), Head({"a@x.test", "b@x.test"}) + data + "\r\n");
}

// Commands that move no mail forward - greetings again, unknown verbs, NOOP, RSET,
// VRFY - would hold a session for ever, never idle long enough for the timeout.
TEST_F(SmtpSessionTest, SessionOfCommandsThatMoveNoMailIsSentAwayAfterAHundred) {
  const char* junk[] = {"NOOP", "RSET", "VRFY postmaster", "EHLO peer.test", "XYZZY"};
  const auto sendJunk = [&](SmtpPeer& peer, int count) {
    std::string group;
    for (int i = 0; i < count; ++i) group += std::string(junk[i % 5]) + "\r\n";
    return peer.Send(group);
  };
  const auto answered = [](int code) { return code / 100 == 2 || code == 500; };
  auto peer = Greeted();
  ASSERT_TRUE(sendJunk(*peer, 99));
  for (int i = 0; i < 99; ++i) ASSERT_TRUE(answered(SmtpPeer::Code(peer->Reply()))) << i;
  // A stored message starts the count anew.
  ASSERT_EQ(Deliver(*peer, "a@x.test", "Subject: j\r\n\r\nbody\r\n"), 250);
  ASSERT_TRUE(sendJunk(*peer, 101));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(answered(SmtpPeer::Code(peer->Reply()))) << i;
  EXPECT_EQ(SmtpPeer::Code(peer->Reply()), 421);
  EXPECT_TRUE(peer->WaitClosed());
}

// The size limit is MaxFileSize kilobytes; with none, the distributor would set every
// mail aside after the client was told it is safe, so none is taken: SIZE is not
// offered (SIZE 0 would mean no limit) and mail is refused, at MAIL or, when the
// limit went away since, at DATA. The operator is told.
TEST_F(SmtpSessionTest, WithoutAPositiveSizeLimitNoMailIsTaken) {
  for (const int32_t maxFileSize : {0, -1}) {
    SCOPED_TRACE(maxFileSize);
    Configure([&](TGlobalConfig& c) { c.MaxFileSize = 1; });
    auto early = Greeted();
    ASSERT_EQ(SmtpPeer::Code(early->Command("MAIL FROM:<s@x.test>")), 250);
    ASSERT_EQ(SmtpPeer::Code(early->Command("RCPT TO:<a@x.test>")), 250);
    Configure([&](TGlobalConfig& c) { c.MaxFileSize = maxFileSize; });
    EXPECT_TRUE(early->Command("DATA").starts_with("552 5.3.4 ")) << "at DATA";
    auto peer = Greeted();
    const std::string ehlo = peer->Command("EHLO client.test");
    EXPECT_EQ(ehlo.find("SIZE"), std::string::npos) << ehlo;
    EXPECT_NE(ehlo.find("250 SMTPUTF8\r\n"), std::string::npos) << ehlo;
    EXPECT_EQ(peer->Command("MAIL FROM:<s@x.test>"),
              "552 5.3.4 Error: no mail is taken while the message size limit is 0\r\n");
    EXPECT_EQ(SmtpPeer::Code(peer->Command("QUIT")), 221);
  }
  EXPECT_TRUE(DropFiles().empty());
  EXPECT_TRUE(Noticed("session from 127.0.0.1: mail refused, as MaxFileSize is 0 or less"));
}

// A client that only fails - RCPT before MAIL, bad parameters, lines too long - is
// closed at its twentieth error without a stored message; a stored message starts
// the count anew. (The replies past the tenth are held back; here only a little.)
class SmtpSessionErrorTest : public test::ServerModulFixture {};

TEST_F(SmtpSessionErrorTest, SessionThatOnlyFailsIsClosedAtTheTwentiethError) {
  Start(std::chrono::seconds(10), std::chrono::milliseconds(1));
  const std::string failing[] = {"RCPT TO:<a@x.test>", "DATA", "MAIL FROM:<s@x.test> FOO=1",
                                 "NOOP " + std::string(600, 'x'), "MAIL FROM:<\xFF@x.test>"};
  auto peer = Greeted();
  std::string group;
  for (int i = 0; i < 19; ++i) group += failing[i % 5] + "\r\n";
  ASSERT_TRUE(peer->Send(group));
  for (int i = 0; i < 19; ++i) ASSERT_EQ(SmtpPeer::Code(peer->Reply()) / 100, 5) << i;
  ASSERT_EQ(Deliver(*peer, "a@x.test", "Subject: e\r\n\r\nbody\r\n"), 250);
  // 300 RCPT before MAIL: twenty are answered, then the session ends.
  group.clear();
  for (int i = 0; i < 300; ++i) group += "RCPT TO:<a@x.test>\r\n";
  ASSERT_TRUE(peer->Send(group));
  for (int i = 0; i < 20; ++i) ASSERT_EQ(SmtpPeer::Code(peer->Reply()), 503) << i;
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(peer->Reply(), std::string("421 4.7.0 ") + host + " Error: too many errors\r\n");
  EXPECT_TRUE(peer->WaitClosed());
  EXPECT_TRUE(Noticed("session from 127.0.0.1 closed after 20 errors without a stored message"));
}

// The reply to the eleventh error waits on the session's own event loop: another
// client is served meanwhile, and a stop ends the wait.
TEST_F(SmtpSessionErrorTest, HeldBackErrorReplyHoldsNobodyElse) {
  Start(std::chrono::seconds(10), std::chrono::hours(1));
  auto failing = Greeted();
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(SmtpPeer::Code(failing->Command("RCPT TO:<a@x.test>")), 503) << i;
  ASSERT_TRUE(failing->Send("RCPT TO:<a@x.test>\r\n"));
  auto other = Greeted();
  EXPECT_EQ(Deliver(*other, "a@x.test", "Subject: o\r\n\r\nbody\r\n"), 250);
  EXPECT_EQ(SmtpPeer::Code(other->Command("QUIT")), 221);
  EXPECT_EQ(failing->Reply(SmtpPeer::Ms(200)), "");  // still held back
  FModul->Deactivate();
  EXPECT_TRUE(failing->Reply().starts_with("421 4.3.2 "));
  EXPECT_TRUE(failing->WaitClosed());
}

// A command line that never ends is bounded by the idle timeout from its first
// byte, however the peer paces it.
TEST_F(SmtpSessionErrorTest, CommandLineDrippedWithoutLineEndIsEndedAfterTheIdleTimeout) {
  Start(std::chrono::seconds(1));
  auto peer = Greeted();
  std::string reply;
  for (int i = 0; i < 100 && reply.empty(); ++i) {
    if (!peer->Send("x")) break;
    reply = peer->Reply(SmtpPeer::Ms(50));
  }
  EXPECT_TRUE(reply.starts_with("421 4.4.2 ")) << reply;
  EXPECT_TRUE(peer->WaitClosed());
  EXPECT_TRUE(Noticed("session from 127.0.0.1 closed: its command line was not complete within 1 s"));
}

}  // namespace
}  // namespace zev
