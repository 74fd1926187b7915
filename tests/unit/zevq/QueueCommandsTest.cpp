/*
 * Tests ParseZevqCommand, which turns an argument list into a TZevqCommand holding a verb, at most
 * one queue, an item name and the `--all` flag, and refuses names that could leave a folder or
 * carry control characters. It then drives Run to check `show` output. That output lists chosen
 * header fields or job-file tags, with folded lines joined and escape bytes replaced. It shows a
 * set-aside mail's recorded details only when the reason still matches the mail. Exit codes follow
 * sysexits and messages go to the captured Out and Err streams.
 */
#include "tools/zevq/QueueCommands.h"

#include <gtest/gtest.h>

#include "QueueFixture.h"

namespace zev {
namespace {

using test::QueueFixture;
using TVerb = TZevqCommand::TVerb;

class QueueCommandsTest : public QueueFixture {};

TEST_F(QueueCommandsTest, CommandLinesParseIntoOneQueueAndOneName) {
  struct Case {
    std::vector<std::string> Args;
    TVerb Verb;
    // A command with no queue leaves Queue null, which the check compares as "".
    const char* Queue;  // "" for none
    const char* Item;
    bool All;
  };
  // Queue names match regardless of case, the aliases used here resolve to monitor and queue,
  // `--all` may come before or after the queue, and item names may contain spaces.
  const Case cases[] = {
      {{}, TVerb::Summary, "", "", false},
      {{"list"}, TVerb::List, "", "", false},
      {{"list", "Sq:"}, TVerb::List, "monitor", "", false},
      {{"show", "ERROR/m.eml"}, TVerb::Show, "error", "m.eml", false},
      {{"requeue", "spam/a b.eml"}, TVerb::Requeue, "spam", "a b.eml", false},
      {{"requeue", "--all", "qq"}, TVerb::Requeue, "queue", "", true},
      {{"delete", "drop", "--all"}, TVerb::Delete, "drop", "", true},
      {{"delete", "monitor/OUT-1-0.txt"}, TVerb::Delete, "monitor", "OUT-1-0.txt", false},
  };
  for (const Case& c : cases) {
    TZevqCommand command;
    ASSERT_TRUE(ParseZevqCommand(c.Args, command)) << testing::PrintToString(c.Args);
    EXPECT_EQ(command.Verb, c.Verb);
    EXPECT_EQ(command.Queue ? command.Queue->Name : "", std::string(c.Queue));
    EXPECT_EQ(command.Item, c.Item);
    EXPECT_EQ(command.All, c.All);
  }
}

TEST_F(QueueCommandsTest, CommandLinesThatNameNoItemOfAFolderAreRefused) {
  struct Case {
    std::vector<std::string> Args;
    const char* Says;
  };
  // Both slash and backslash count as separators; drop and monitor are refused for requeue because
  // their items already wait to be worked.
  const Case cases[] = {
      {{"show", "error/../registry.db"}, "path separator"},
      {{"delete", "error/a/b"}, "path separator"},
      {{"delete", "error/..\\x"}, "path separator"},
      {{"delete", "error/.."}, "never starts with"},
      {{"delete", "error/.reason"}, "never starts with"},
      {{"delete", "error/"}, "no item name"},
      {{"delete", std::string("error/a\x1b[2Jb")}, "control character"},
      {{"show", "error"}, "QUEUE/NAME expected"},
      {{"delete", "/etc/passwd"}, "no queue"},
      {{"delete", "outbox/x"}, "no queue \"outbox\"; the queues: drop, monitor"},
      {{"requeue", "monitor/OUT-1-0.txt"}, "wait to be worked already"},
      {{"requeue", "drop", "--all"}, "wait to be worked already"},
      {{"requeue", "error"}, "QUEUE/NAME expected"},
      {{"delete", "error/a.eml", "error/b.eml"}, "takes QUEUE/NAME, or QUEUE --all"},
      {{"list", "error", "spam"}, "at most one QUEUE"},
      {{"purge"}, "unknown command"},
  };
  for (const Case& c : cases) {
    TZevqCommand command;
    const Status s = ParseZevqCommand(c.Args, command);
    EXPECT_FALSE(s) << testing::PrintToString(c.Args);
    // Only a substring is checked, so the unknown-queue case matches just the start of the queue
    // list.
    EXPECT_NE(s.message().find(c.Says), std::string::npos) << s.message();
    // Even when an argument carries an ESC byte, the refusal text must not pass it through.
    EXPECT_EQ(s.message().find('\x1b'), std::string::npos) << "no escape reaches the terminal";
  }
}

TEST_F(QueueCommandsTest, ShowTellsWhoSentWhatAndWhyUndecodedButSafe) {
  PutSetAside("error", "m.eml", 11, "File NonValidFrom or NonValidSender detected");
  // The folded Subject line is joined into "Hello world" with its ESC shown as '?', Received is
  // not among the listed headers, and nothing after the blank line is read.
  Put("error", "m.eml",
      "x-receiver: +4911@sms.gw.test\r\nx-receiver: +4912@sms.gw.test\r\n"
      "x-remote-ip: 10.1.2.3\r\nReceived: from somewhere\r\nFrom: Anna <anna@example.test>\r\n"
      "Subject: Hello\r\n world \x1b[31mred\r\nTo: sms@sms.gw.test\r\n\r\nSubject: body\r\n");
  // The mail was rewritten after its reason: it is not shown as that mail's reason.
  ASSERT_EQ(Run({"show", "error/m.eml"}), 0) << Err.str();
  const std::string mail = Out.str();
  for (const char* line :
       {"Item:        error/m.eml\n", "Reason:      none recorded\n",
        "  x-receiver: +4911@sms.gw.test\n", "  x-receiver: +4912@sms.gw.test\n",
        "  x-remote-ip: 10.1.2.3\n", "  From:      Anna <anna@example.test>\n",
        "  Subject:   Hello world ?[31mred\n", "  To:        sms@sms.gw.test\n"})
    EXPECT_NE(mail.find(line), std::string::npos) << line << "\n" << mail;
  EXPECT_EQ(mail.find("Received"), std::string::npos);
  EXPECT_EQ(mail.find("body"), std::string::npos) << "the header ends at the blank line";

  // This mail is not rewritten after its reason, so the recorded time, transaction, source path,
  // result and reason are all shown.
  PutSetAside("spam", "s.eml", 13, "Filter Role Based Move File To SPAM: the sender is denied");
  ASSERT_EQ(Run({"show", "spam/s.eml"}), 0);
  for (const char* line : {"Set aside:   2024-05-30T11:00:00.000+02:00\n",
                           "Transaction: ABCDEF012345\n", "Taken from:  c:\\drop\\s.eml\n",
                           "Result:      13\n",
                           "Reason:      Filter Role Based Move File To SPAM: the sender is denied\n"})
    EXPECT_NE(Out.str().find(line), std::string::npos) << line << "\n" << Out.str();

  // A job file in the code page: its tags, not its long texts.
  Put("invalid", "OUT-1-0.txt",
      "FN:MAIL\r\nTR:0123456789ABCDEF0123456789ABCDEF\r\nFR:anna@example.test\r\n"
      "TO:+4911@sms.gw.test\r\nSB:0047\r\nSJ:Gr\xfc\xdf" "e\r\nMB:0042\r\nMS:Body text\r\n");
  // The test expects "IQ" to resolve to a queue without this item, giving 66.
  ASSERT_EQ(Run({"show", "IQ/OUT-1-0.txt"}), 66) << "input has no such item";
  ASSERT_EQ(Run({"show", "invalid/OUT-1-0.txt"}), 0) << Err.str();
  for (const char* line : {"  FN:        MAIL\n", "  TR:        0123456789ABCDEF0123456789ABCDEF\n",
                           "  TO:        +4911@sms.gw.test\n", "  SJ:        Grüße\n"})
    EXPECT_NE(Out.str().find(line), std::string::npos) << line << "\n" << Out.str();
  // Long texts such as MS are left out, and the SB tag is not listed at all.
  EXPECT_EQ(Out.str().find("Body text"), std::string::npos);
  EXPECT_EQ(Out.str().find("SB:"), std::string::npos);
}

TEST_F(QueueCommandsTest, OneItemActedOnSaysSoAndExitsBySysexits) {
  // The drop folder does not exist yet, so requeue fails with the sysexits I/O error code 74 and
  // the reason stays.
  PutSetAside("error", "m.eml", 3, "File Convert Error");
  EXPECT_EQ(Run({"requeue", "error/m.eml"}), 74);
  EXPECT_EQ(Err.str(), "zevq: error/m.eml: not requeued: the drop folder c:\\drop is missing\n");
  EXPECT_TRUE(ReadSetAsideReason(PathOf("error", "m.eml")));
  std::filesystem::create_directories(Folder("drop"));
  EXPECT_EQ(Run({"requeue", "error/m.eml"}), 0);
  EXPECT_EQ(Out.str(), "zevq: error/m.eml: requeued to drop\n");
  // The item already moved to the drop, so a second requeue finds nothing in error.
  EXPECT_EQ(Run({"requeue", "error/m.eml"}), 66);
  EXPECT_EQ(Err.str(), "zevq: error/m.eml: no such item\n");
  // The requeued mail is now an item of the drop and can be deleted there.
  EXPECT_EQ(Run({"delete", "drop/m.eml"}), 0);
  EXPECT_EQ(Out.str(), "zevq: drop/m.eml: deleted\n");
}

}  // namespace
}  // namespace zev
