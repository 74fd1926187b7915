#include "zevdist/decoder/zevMIME.h"

#include <gtest/gtest.h>

#include <chrono>

#include "TnefBuilder.h"
#include "common/ksLib2.h"
#include "support/TestDoubles.h"
#include "zevMIMETestFixture.h"

namespace zev {
namespace {

using test::MailDecoderFixture;

class MailDecoderTest : public MailDecoderFixture {
 protected:
  void SetUp() override {
    MailDecoderFixture::SetUp();
    SetDistrib(RegValue::Dword("GetRemoteIP", 1));
    ReadConfig();
  }
};

// Every fixture decoded with the default lists, attachments on, GetRemoteIP on.
TEST_F(MailDecoderTest, FixturesFieldByField) {
  // One row per mail.
  // clang-format off
  const struct {
    const char* File;
    bool Result;
    std::string From, FromDisplay, Subject, Body;
    bool Html;
    std::vector<std::string> To;
    std::string MsgId, RemoteIP;
    bool HighPrio;
    std::vector<std::string> Attachments;  // names after the prefix, in saving order
    std::vector<std::string> Log;          // lines that must be in the log
  } cases[] = {
      {"plain.eml", true, "joerg.mueller@example.test", "Jörg Müller", "Grüße aus Köln",
       "Schöne Grüße aus Köln und Bonn", false,
       {"anna@sms.example.test", "Bert@Prio.example.test"},
       "20140512101112.4711@example.test", "192.0.2.10", true, {},
       {"Extracted remote IP: 192.0.2.10", "MessageId: 20140512101112.4711@example.test"}},
      {"alternative.eml", true, "carl.sender@example.test", "Carl Sender", "Alternative",
       "Plain text wins – ünïcödé", false, {"carl@example.test"}, "alt-1@example.test",
       "198.51.100.7", false, {},
       {"Detect non standard from address, alternate () extration: carl.sender@example.test"}},
      {"html-only.eml", true, "uenal@example.test", "Ünal", "Привет",
       "<html><body><p>Café € 5</p></body></html>", true, {"dora@example.test"}, "",
       "198.51.100.8", true, {}, {}},
      {"empty-plain.eml", true, "emil.sender@example.test", "Emil", "Empty plain part", "", false,
       {"emil@example.test"}, "", "198.51.100.9", false, {}, {}},
      {"attachments.eml", true, "fritz.sender@example.test", "Fritz", "Files",
       "See the attached files.", false, {"fritz@example.test"}, "", "198.51.100.10", false,
       {"report.pdf"},
       {"File will not be saved! Ignored file by extension: .EXE",
        "File will not be saved! Ignored file by extension: ",
        "File will not be saved! Ignored file by extension: .J"}},
      {"tnef.eml", true, "gina.sender@example.test", "Gina", "Quartalsbericht für März",
       "Body of the mail itself", false, {"gina@example.test"}, "", "198.51.100.11", false,
       {"setup.exe", "notes.txt"},
       {"Detect TNEF Formated Mail!", "File will not be saved! Ignored file by extension: .BAT"}},
      {"received-brackets.eml", true, "hans.sender@example.test", "", "Received with brackets",
       "Body", false, {"hans@example.test"}, "", "10.1.2.3", false, {}, {}},
      {"received-nobrackets.eml", true, "ida.sender@example.test", "",
       "Received without brackets on its first line", "Body", false, {"ida@example.test"}, "",
       "127.0.0.1", false, {}, {}},
      {"received-special.eml", true, "jan.sender@example.test", "",
       "Received in the special format", "Body", false, {"jan@example.test"}, "", "172.16.5.4",
       false, {}, {"Detect special format ---_"}},
      {"nomime-8bit.eml", true, "karl.sender@example.test", "", "Bestätigung",
       "Grüße – bis bald", false, {"karl@example.test"}, "nomime@example.test", "203.0.113.5",
       false, {}, {}},
      {"no-receiver.eml", false, "lena.sender@example.test", "Lena", "Nobody to send to", "Body",
       false, {}, "noreceiver@example.test", "203.0.113.6", false, {},
       {"Decode message error: Could not parse x-recipients lines, recipient removed by rule or "
        "lines does not exist!"}},
      {"from-fallback.eml", true, "real.sender@example.test", "", "Sender from x-sender", "Body",
       false, {"mia@example.test"}, "", "203.0.113.7", false, {},
       {"Detect non standard from address, alternate () extration: Undisclosed sender",
        "Invalid, From extraction, fall back to Return-Path address: <bounce@example.test>",
        "Invalid Return-Path, fall back to x-sender: real.sender@example.test"}},
      {"forwarded.eml", true, "nina.sender@example.test", "Nina", "Fwd: files",
       "See the forwarded mail below.", false, {"nina@example.test"}, "", "203.0.113.8", false,
       {"inner.pdf"},
       {"Check mail with dot in body for attachements",
        "File will not be saved! Ignored file by extension: .EXE"}},
      {"rfc822-top.eml", true, "olga.sender@example.test", "Olga", "The enclosed mail",
       "Grüße from the enclosed mail", false, {"olga@example.test"}, "", "203.0.113.9", false,
       {"notes.txt"}, {}},
      {"rfc822-top-base64.eml", true, "pia.sender@example.test", "Pia",
       "The encoded enclosed mail", "<p>Encoded enclosed mail</p>", true, {"pia@example.test"}, "",
       "203.0.113.10", false, {}, {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    bool result = false;
    const TMailHandler mail = Decode(c.File, true, &result);
    EXPECT_EQ(result, c.Result);
    EXPECT_EQ(mail.sFrom, c.From);
    EXPECT_EQ(mail.sFromDisplay, c.FromDisplay);
    EXPECT_EQ(mail.sSubject, c.Subject);
    EXPECT_EQ(mail.sUndecBody, c.Body);
    EXPECT_EQ(mail.isHtmlBody, c.Html);
    EXPECT_EQ(mail.sTo, c.To);
    EXPECT_EQ(mail.sMsgId, c.MsgId);
    EXPECT_EQ(mail.sRemoteIP, c.RemoteIP);
    EXPECT_EQ(mail.highPrioFlag, c.HighPrio);
    std::vector<std::string> saved;
    for (const std::string& name : mail.sAttachments) saved.push_back(WithoutPrefix(name));
    EXPECT_EQ(saved, c.Attachments);
    for (const std::string& line : c.Log) EXPECT_TRUE(Logged(line)) << line;
  }
}

// The fields only plain.eml carries, and the saved files themselves.
TEST_F(MailDecoderTest, AddressingFieldsDateHeaderAndSavedFiles) {
  const TMailHandler mail = Decode("plain.eml", true);
  EXPECT_EQ(mail.sDeliveredTo, "anna@sms.example.test");
  EXPECT_EQ(mail.sReplyTo, "Office <office@example.test>");
  EXPECT_EQ(mail.sRRecipient, "receipt@example.test");
  EXPECT_EQ(mail.sMailSender, "");
  using namespace std::chrono;
  EXPECT_EQ(mail.sTimeRec, LogStamp(sys_days{2014y / May / 12} + 8h + 11min + 12s));
  EXPECT_DOUBLE_EQ(mail.utf8ratio, 1.0);
  const auto has = [&](const std::string& line) {
    return std::find(mail.sHeader.begin(), mail.sHeader.end(), line) != mail.sHeader.end();
  };
  EXPECT_TRUE(has("x-receiver=anna@sms.example.test"));
  EXPECT_TRUE(has("Subject==?ISO-8859-1?Q?Gr=FC=DFe_aus_K=F6ln?="));  // as written
  EXPECT_TRUE(has("Content-Type=text/plain; charset=iso-8859-1"));
  EXPECT_EQ(mail.sHeader.front(), "x-receiver=anna@sms.example.test");  // file order

  const TMailHandler files = Decode("attachments.eml", true);
  ASSERT_EQ(files.sAttachments.size(), 1u);
  EXPECT_EQ(AttachmentFiles(), files.sAttachments);
  EXPECT_EQ(test::ReadFile(NativePath("c:\\att\\" + files.sAttachments[0])),
            "%PDF-1.4 test report");
  EXPECT_TRUE(Logged("DecodeAttachment Saved attachment: c:\\att\\" + files.sAttachments[0]));
  const TMailHandler tnef = Decode("tnef.eml", true);
  ASSERT_EQ(tnef.sAttachments.size(), 2u);
  EXPECT_EQ(tnef.sAttachments[0].substr(0, 22), tnef.sAttachments[1].substr(0, 22));  // one prefix
  EXPECT_EQ(test::ReadFile(NativePath("c:\\att\\" + tnef.sAttachments[1])), "meeting notes\r\n");
  EXPECT_TRUE(Logged("Decode TNEF Attachment Saved attachment: c:\\att\\" + tnef.sAttachments[0]));
}

// The header list is the header as the mail carries it, so a spam rule can match an
// encoded word; folded lines are joined, and raw 8-bit text is read as UTF-8 or
// else in the ANSI code page. Decoded text stays where decoded text is asked for.
TEST_F(MailDecoderTest, HeaderListKeepsEncodedWords) {
  ASSERT_TRUE(test::WriteFile(NativePath("c:\\drop\\header.eml"),
                              "x-receiver: a@sms.example\r\nx-remote-ip: 10.0.0.1\r\n"
                              "From: =?koi8-r?B?8NLJ18XU?= <a@b.example>\r\n"
                              "Subject: =?koi8-r?B?8NLJ18XU?=\r\n"
                              "X-Folded: first\r\n\tsecond \r\n third\r\n"
                              "X-Latin: Gr\xFC\xDF"
                              "e\r\nX-Utf8: Gr\xC3\xBC\xC3\x9F"
                              "e\r\n\r\nBody\r\n"));
  TMailHandler mail = NewHandler();
  ASSERT_TRUE(mail.DecodeMessage("c:\\drop\\header.eml"));
  EXPECT_EQ(mail.sHeader, (std::vector<std::string>{
                              "x-receiver=a@sms.example", "x-remote-ip=10.0.0.1",
                              "From==?koi8-r?B?8NLJ18XU?= <a@b.example>",
                              "Subject==?koi8-r?B?8NLJ18XU?=", "X-Folded=first\tsecond  third",
                              "X-Latin=Grüße", "X-Utf8=Grüße"}));
  EXPECT_EQ(mail.sSubject, "Привет");
  EXPECT_EQ(mail.sFromDisplay, "Привет");
}

// A container typed exactly application/ms-tnef is opened: its subject replaces the
// mail's, and its files are judged one by one - one without an extension is not
// saved, like such a part of the mail itself. The container is never saved whole,
// not even when it yields nothing. Any other type name is an attachment file.
TEST_F(MailDecoderTest, TnefContainersYieldTheirFiles) {
  const std::string ignored = "File will not be saved! Ignored file by extension: ";
  const struct {
    const char* Name;
    std::string Type;
    test::TnefBuilder Container;
    std::vector<std::string> Saved;
    std::string Subject;
    std::string Log;  // a line written once by this mail
  } cases[] = {
      {"the type name opens the container",
       "application/ms-tnef",
       test::TnefBuilder()
           .Message(test::kTnefSubject, std::string("Inner\0", 6))
           .File("a.pdf", "%PDF"),
       {"a.pdf"},
       "Inner",
       "Detect TNEF Formated Mail!"},
      {"a container without a subject empties it",
       "application/ms-tnef",
       test::TnefBuilder().File("notes.txt", "meeting notes"),
       {"notes.txt"},
       "",
       "Decode TNEF Attachment Saved attachment: c:\\att\\"},
      {"file without extension",
       "application/ms-tnef",
       test::TnefBuilder().File("AUTHORS", "Authors of tnef"),
       {},
       "",
       ignored},
      {"only a blocked file",
       "application/ms-tnef",
       test::TnefBuilder().File("virus.BAT", "@echo off"),
       {},
       "",
       ignored + ".BAT"},
      {"another type name is a file",
       "application/vnd.ms-tnef",
       test::TnefBuilder().File("notes.txt", "meeting notes"),
       {"winmail.dat"},
       "Outlook",
       "DecodeAttachment Saved attachment: c:\\att\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(NativePath("c:\\att"));
    std::filesystem::create_directories(NativePath("c:\\att"));
    const size_t logged = LoggedCount(c.Log), opened = LoggedCount("Detect TNEF Formated Mail!");
    ASSERT_TRUE(test::WriteFile(NativePath("c:\\drop\\tnef.eml"),
                                test::TnefMail(c.Type, c.Container.Bytes())));
    TMailHandler mail = NewHandler();
    mail.bSaveAttach = true;
    EXPECT_TRUE(mail.DecodeMessage("c:\\drop\\tnef.eml"));
    std::vector<std::string> saved;
    for (const std::string& name : mail.sAttachments) saved.push_back(WithoutPrefix(name));
    EXPECT_EQ(saved, c.Saved);
    EXPECT_EQ(AttachmentFiles().size(), c.Saved.size());
    EXPECT_EQ(mail.sSubject, c.Subject);
    EXPECT_EQ(LoggedCount(c.Log), logged + 1);
    if (c.Log.starts_with(ignored)) {
      EXPECT_TRUE(Logged(c.Log));  // the whole line
    }
    EXPECT_EQ(LoggedCount("Detect TNEF Formated Mail!"),
              opened + (c.Type == "application/ms-tnef"));
  }
}

// No file reaches the disk while attachments are off - neither through the main
// walk nor through the second parser's fallback, which runs because none was saved.
TEST_F(MailDecoderTest, AttachmentsOffSavesNothing) {
  for (const char* file : {"attachments.eml", "forwarded.eml", "tnef.eml"}) {
    SCOPED_TRACE(file);
    const TMailHandler mail = Decode(file, false);
    EXPECT_TRUE(mail.sAttachments.empty());
  }
  EXPECT_TRUE(AttachmentFiles().empty());
  EXPECT_TRUE(Logged("TNEF Message Part content type is: application/octet-stream"));
}

// The list is used as configured while the main walk upper-cases the extension, so
// a lower-case list blocks nothing there.
TEST_F(MailDecoderTest, LowerCaseBlockedListBlocksNothing) {
  SetDistrib(RegValue::String("BlockedAttachemExt", ".exe;.j"));
  ReadConfig();
  const TMailHandler mail = Decode("attachments.eml", true);
  std::vector<std::string> saved;
  for (const std::string& name : mail.sAttachments) saved.push_back(WithoutPrefix(name));
  EXPECT_EQ(saved, (std::vector<std::string>{"report.pdf", "tool.exe", "applet.J"}));
}

TEST_F(MailDecoderTest, RoutingFlags) {
  // clang-format off
  const struct {
    const char* Name;
    std::string Prefix, Reply;
    bool Api;
    std::string ApiParts;
    bool PrioDom, SmsRe, ApiFlag;
    std::vector<std::string> Log;
  } cases[] = {
      {"priority domain, recipient lower-cased", "prio", "", false, "", true, false, false, {}},
      {"an upper-case prefix never matches", "Prio", "", false, "", false, false, false, {}},
      {"sms reply domain", "", "sms.example.test", false, "", false, true, false,
       {"Detect smsreply domain: -1"}},
      {"sms reply domain absent", "", "reply.example.test", false, "", false, false, false,
       {"Detect smsreply domain: 0"}},
      {"api domain", "", "", true, "other,SMS", false, false, true, {"Detect api domain: -1"}},
      {"api off", "", "", false, "sms", false, false, false, {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SetDistrib(RegValue::String("PriorityDomainPrefix", c.Prefix));
    SetGlobal(RegValue::String("DomainSelectReply", c.Reply));
    SetGlobal(RegValue::Dword("EnableAPI", c.Api));
    SetGlobal(RegValue::String("ApiDomParts", c.ApiParts));
    ReadConfig();
    const TMailHandler mail = Decode("plain.eml", false);
    EXPECT_EQ(mail.highPrioDom, c.PrioDom);
    EXPECT_EQ(mail.SmsReFlag, c.SmsRe);
    EXPECT_EQ(mail.ApiFlag, c.ApiFlag);
    for (const std::string& line : c.Log) EXPECT_TRUE(Logged(line)) << line;
  }
}

// Recipients, sender and peer address come only from the lines the receiving
// server put in front of the message; the same fields in the client's header,
// in any case or folded, act on nothing.
TEST_F(MailDecoderTest, EnvelopeOnlyFromTheLeadingBlock) {
  const std::string header = "From: a@b.example\r\nSubject: s\r\n\r\nBody\r\n";
  // clang-format off
  const struct {
    const char* Name;
    std::string Mail;
    bool Result;
    std::vector<std::string> To;
    std::string Sender, From, RemoteIP;
  } cases[] = {
      {"client adds a recipient and a sender",
       "x-receiver: 4917000000201@sms.example\r\nx-remote-ip: 10.0.0.1\r\n"
       "x-receiver: 4917000000999@sms.example\r\nx-sender: forged@evil.example\r\n" + header,
       true, {"4917000000201@sms.example"}, "", "a@b.example", "10.0.0.1"},
      {"any case, folded, after another field",
       "x-receiver: r@sms.example\r\nx-remote-ip: 10.0.0.1\r\nFrom: a@b.example\r\n"
       "X-RECEIVER: x1@sms.example\r\nX-Receiver:\r\n\tx2@sms.example\r\n"
       "X-Remote-IP: 10.6.6.6\r\nSubject: s\r\n\r\nBody\r\n",
       true, {"r@sms.example"}, "", "a@b.example", "10.0.0.1"},
      {"the host's drop file: sender and recipients in front, no address",
       "X-Sender: env@x.example\r\nX-Receiver: r1@sms.example\r\nx-receiver: r2@sms.example\r\n"
       "Received: from h [10.2.3.4]\r\nx-remote-ip: 10.6.6.6\r\nFrom: Nobody\r\n\r\nBody\r\n",
       true, {"r1@sms.example", "r2@sms.example"}, "env@x.example", "env@x.example",
       "10.2.3.4"},
      {"recipients only in the client's header",
       "Received: from h [10.2.3.4]\r\nx-receiver: r@sms.example\r\n" + header,
       false, {}, "", "a@b.example", "10.2.3.4"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(test::WriteFile(NativePath("c:\\drop\\envelope.eml"), c.Mail));
    TMailHandler mail = NewHandler();
    EXPECT_EQ(mail.DecodeMessage("c:\\drop\\envelope.eml"), c.Result);
    EXPECT_EQ(mail.sTo, c.To);
    EXPECT_EQ(mail.sMailSender, c.Sender);
    EXPECT_EQ(mail.sFrom, c.From);
    EXPECT_EQ(mail.sRemoteIP, c.RemoteIP);
  }
}

TEST_F(MailDecoderTest, RemoteAddressFromTheChosenReceivedLine) {
  const struct {
    const char* File;
    bool GetRemoteIP;
    int ReceivedLine;
    std::string Expected;
  } cases[] = {
      {"received-brackets.eml", true, 2, "10.0.0.1"},
      {"received-brackets.eml", true, 3, "127.0.0.1"},  // no third line
      {"received-brackets.eml", false, 1, "127.0.0.1"},
      {"plain.eml", true, 1, "192.0.2.10"},  // x-remote-ip wins over the Received line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.File) + " line " + std::to_string(c.ReceivedLine));
    SetDistrib(RegValue::Dword("GetRemoteIP", c.GetRemoteIP));
    SetDistrib(RegValue::Dword("ReceivedLine", static_cast<uint32_t>(c.ReceivedLine)));
    ReadConfig();
    EXPECT_EQ(Decode(c.File, false).sRemoteIP, c.Expected);
  }
}

// The second parser reads the bodies again when the last body part was declared
// 7bit or not declared at all, or when the main parser found no body.
TEST_F(MailDecoderTest, WhichMailsGetTheSpecialBodyPass) {
  const struct {
    const char* File;
    bool Special;
  } cases[] = {
      {"plain.eml", false},       // quoted-printable
      {"html-only.eml", false},   // quoted-printable
      {"alternative.eml", true},  // its HTML part declares no encoding
      {"empty-plain.eml", true},  // 7bit
      {"nomime-8bit.eml", true},  // no MIME fields at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    const size_t before = LoggedCount("Decode special encoded message");
    Decode(c.File, false);
    EXPECT_EQ(LoggedCount("Decode special encoded message") - before, c.Special ? 1u : 0u);
  }
}

// sTimeRec is the mail's Date in local time; a mail without a usable Date gets the
// moment of decoding.
TEST_F(MailDecoderTest, DateOfTheMail) {
  using namespace std::chrono;
  const TimePoint now = sys_days{2024y / January / 31} + 9h + 30min;
  test::ManualClock clock(now);
  const struct {
    std::string DateLine;
    TimePoint Expected;
  } cases[] = {
      {"Date: Tue, 30 Jan 2024 22:15:00 -0130\r\n", sys_days{2024y / January / 30} + 23h + 45min},
      {"", now},
      {"Date: someday\r\n", now},
      {"Date: Fri, 31 Dec 9999 23:59:59 +0000\r\n", now},  // beyond the clock's range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.DateLine);
    ASSERT_TRUE(test::WriteFile(NativePath("c:\\drop\\date.eml"),
                                "x-receiver: a@example.test\r\n" + c.DateLine + "\r\nBody\r\n"));
    TMailHandler mail = NewHandler();
    EXPECT_TRUE(mail.DecodeMessage("c:\\drop\\date.eml"));
    EXPECT_EQ(mail.sTimeRec, LogStamp(c.Expected));
    EXPECT_EQ(mail.TimeRec, c.Expected);
  }
}

// A file that cannot be loaded is tried FileRetryMax + 1 times.
TEST_F(MailDecoderTest, LoadRetryBudget) {
  SetGlobal(RegValue::Dword("FileRetryMax", 2));
  SetGlobal(RegValue::Dword("FileRetryWait", 1));
  ReadConfig();
  ASSERT_TRUE(test::WriteFile(NativePath("c:\\drop\\empty.eml"), ""));
  TMailHandler mail = NewHandler();
  EXPECT_FALSE(mail.DecodeMessage("c:\\drop\\empty.eml"));
  EXPECT_EQ(LoggedCount("Decode Error IdMail: "), 3u);
  EXPECT_TRUE(Logged("Decode file error or blocked: over FileMaxRetry value!"));

  const size_t before = LogMessages().size();
  EXPECT_FALSE(mail.DecodeMessage("c:\\drop\\missing.eml"));
  std::filesystem::create_directories(NativePath("c:\\drop\\dir.eml"));
  EXPECT_FALSE(mail.DecodeMessage("c:\\drop\\dir.eml"));
  EXPECT_EQ(LogMessages().size(), before);  // a missing file is not logged
}

// A mail too big to be read whole is parsed from its file: same fields either way.
TEST_F(MailDecoderTest, LargeMailDecodesFromTheFileLikeASmallOne) {
  const TMailHandler small = Decode("attachments.eml", true);
  std::string text = test::ReadFile(test::MailFixture("attachments.eml"));
  const size_t headerEnd = text.find("\r\n\r\n");
  ASSERT_NE(headerEnd, std::string::npos);
  text.insert(headerEnd, "\r\nX-Padding: " + std::string(1200 * 1024, 'p'));
  ASSERT_TRUE(test::WriteFile(NativePath("c:\\drop\\big.eml"), text));
  TMailHandler big = NewHandler();
  big.bSaveAttach = true;
  ASSERT_TRUE(big.DecodeMessage("c:\\drop\\big.eml"));
  EXPECT_EQ(big.sFrom, small.sFrom);
  EXPECT_EQ(big.sSubject, small.sSubject);
  EXPECT_EQ(big.sUndecBody, small.sUndecBody);
  EXPECT_EQ(big.sTo, small.sTo);
  EXPECT_EQ(big.sRemoteIP, small.sRemoteIP);
  EXPECT_EQ(big.sAttachments.size(), small.sAttachments.size());
}

// Every field starts afresh on each call; debug lines follow the Debug setting.
TEST_F(MailDecoderTest, SecondCallStartsAfreshAndDebugLinesFollowTheSetting) {
  TMailHandler mail = NewHandler();
  mail.bSaveAttach = true;
  ASSERT_TRUE(mail.DecodeMessage(Drop("attachments.eml")));
  SetGlobal(RegValue::Dword("Debug", 0));
  ReadConfig();
  const size_t debugBefore = LoggedCount("Decode message");
  EXPECT_FALSE(mail.DecodeMessage(Drop("no-receiver.eml")));
  EXPECT_TRUE(mail.bSaveAttach);
  EXPECT_TRUE(mail.sAttachments.empty());
  EXPECT_TRUE(mail.sTo.empty());
  EXPECT_EQ(mail.sSubject, "Nobody to send to");
  // Only the always-written error line is new among the "Decode message" lines.
  EXPECT_EQ(LoggedCount("Decode message"), debugBefore + 1);
  EXPECT_TRUE(Logged("MessageId: noreceiver@example.test"));
}

}  // namespace
}  // namespace zev
