#include "zevdist/decoder/zevMIME.h"

#include <gtest/gtest.h>

#include <chrono>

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
  EXPECT_TRUE(has("Subject=Grüße aus Köln"));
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
