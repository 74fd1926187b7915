// The operator's queue tool beside a running zevdist: a mail the daemon set aside
// is listed with its reason, requeued, and converted.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/NativePath.h"
#include "support/Daemon.h"
#include "support/TempHome.h"

namespace zev {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The configured paths are passed through NativePath before any file access; kSpam is where the
// daemon sets a mail aside and kMonitor is where the converted job files appear.
const char kSpam[] = "c:\\zevlink\\work\\spam";
const char kMonitor[] = "c:\\zevlink\\work\\monitor";

// The section header is always written, so Rules("") leaves a rules file whose spam section holds
// no rules.
void Rules(const std::string& spamRules) {
  ASSERT_TRUE(test::WriteFile(NativePath("c:\\zevlink\\config\\rules.txt"),
                              "[SPAM-FILTER-RULES]\r\n" + spamRules));
}

// Only regular files count, so the .reason subdirectory of spam is never included; a missing
// directory gives 0 because the error code takes the failure.
size_t FilesIn(const std::string& configured) {
  std::error_code ec;
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(NativePath(configured), ec))
    if (e.is_regular_file()) ++n;
  return n;
}

// The trace files' text, to find a transaction in.
std::string Traces() {
  // Every file in the Traces directory is joined, whatever its name, so a transaction is found
  // whichever trace wrote it.
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(NativePath("c:\\zevlink\\logs\\Traces"), ec))
    all += test::ReadFile(e.path().string());
  return all;
}

// The value of a "Field:" line of zevq's output.
std::string FieldOf(const std::string& output, const std::string& field) {
  // The key is searched after a newline, so a field on the very first line of output is not found;
  // the +2 steps over that newline and the colon, then blanks are skipped: "\nSubject:   Hello\n"
  // gives "Hello".
  const size_t at = output.find("\n" + field + ":");
  if (at == std::string::npos) return "";
  const size_t from = output.find_first_not_of(' ', at + field.size() + 2);
  return output.substr(from, output.find('\n', from) - from);
}

TEST(ZevqGatewayTest, MailSetAsideIsListedWithItsReasonRequeuedAndConverted) {
  test::TempHome home;
  for (const auto& [key, name, type, data] : std::vector<std::array<std::string, 4>>{
           {"Global", "ActConfigVersion", "REG_DWORD", "1"},
           {"Global", "SmtpMailDropPath", "REG_SZ", "c:\\drop"},
           {"ZEVdistrib", "UseSpamFilter", "REG_DWORD", "1"},
           {"ZEVdistrib", "SMTPrulesFileName", "REG_SZ", "rules.txt"}})
    ASSERT_TRUE(test::SetSetting(key, name, type, data));
  // One spam rule that matches the "lottery" body of the mail below.
  Rules("7;lottery;2;\r\n");
  // The drop directory must exist before the daemon starts watching it.
  fs::create_directories(NativePath("c:\\drop"));
  const std::string mail = NativePath(std::string(kSpam) + "\\win.eml");

  // A pointer, so that a fresh daemon can replace this one after the rules change.
  auto dist = std::make_unique<test::Daemon>("zevdist");
  // Written aside and renamed in, as a listener hands a mail over.
  ASSERT_TRUE(test::WriteFile(NativePath("c:\\drop\\win.tmp"),
                              "x-receiver: +4913@sms.gw.test\r\nx-remote-ip: 10.1.2.3\r\n"
                              "From: Anna <anna@example.test>\r\nSubject: Hello\r\n\r\n"
                              "Win the lottery\r\n"));
  // The rename makes the complete mail appear in one step, so the daemon never sees it half
  // written.
  fs::rename(NativePath("c:\\drop\\win.tmp"), NativePath("c:\\drop\\win.eml"));
  // The reason file beside the spam directory is the sign that the daemon has set the mail aside.
  ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(NativePath(kSpam) + "/.reason/win.eml"); }, 10s))
      << dist->Output();

  std::string out;
  ASSERT_EQ(test::RunTool("zevq", {"list", "spam"}, &out), 0) << out;
  EXPECT_NE(out.find("win.eml"), std::string::npos) << out;
  EXPECT_NE(out.find("8 Filter Role Based Move File To SPAM: a spam filter rule with action 2"),
            std::string::npos)
      << out;
  ASSERT_EQ(test::RunTool("zevq", {"show", "spam/win.eml"}, &out), 0) << out;
  EXPECT_EQ(FieldOf(out, "Taken from"), "c:\\drop\\win.eml") << out;
  EXPECT_EQ(FieldOf(out, "  Subject"), "Hello") << out;
  // The transaction from the reason is checked against the trace once the daemon has stopped.
  const std::string transaction = FieldOf(out, "Transaction");
  ASSERT_FALSE(transaction.empty()) << out;
  // A clean stop is expected to exit with 0 before the traces are read.
  dist->Signal(SIGTERM);
  ASSERT_EQ(dist->Wait(5s), 0);
  EXPECT_NE(Traces().find(";Session Transaction: " + transaction + "\r\n"), std::string::npos)
      << "the trace lines of the mail are found by the reason's transaction";

  // The rule was wrong: without it the mail is converted, once requeued.
  Rules("");
  // Started after Rules(""), so this daemon runs with an empty rule section.
  dist = std::make_unique<test::Daemon>("zevdist");
  ASSERT_EQ(test::RunTool("zevq", {"requeue", "spam/win.eml"}, &out), 0) << out;
  EXPECT_EQ(out, "zevq: spam/win.eml: requeued to drop\n");
  // The conversion is complete when exactly one job is in monitor and the drop directory is empty
  // again.
  ASSERT_TRUE(test::WaitUntil([] { return FilesIn(kMonitor) == 1 && FilesIn("c:\\drop") == 0; }, 10s))
      << dist->Output();
  EXPECT_FALSE(fs::exists(mail));
  EXPECT_FALSE(fs::exists(NativePath(kSpam) + "/.reason/win.eml")) << "the reason went with it";
  for (const auto& e : fs::directory_iterator(NativePath(kMonitor)))
    EXPECT_NE(test::ReadFile(e.path().string()).find("\r\nMS:Win the lottery\r\n"), std::string::npos);
  // Without arguments zevq prints a summary; the monitor queue must show one file.
  ASSERT_EQ(test::RunTool("zevq", {}, &out), 0) << out;
  EXPECT_NE(out.find("\nSQ    monitor        1 "), std::string::npos) << out;
  // The mail has left spam, so show now fails with 66 instead of 0.
  EXPECT_EQ(test::RunTool("zevq", {"show", "spam/win.eml"}, &out), 66) << out;
  dist->Signal(SIGTERM);
  EXPECT_EQ(dist->Wait(5s), 0);

  // A second, empty home: zevq exits with 78 and names the missing registry.db below that home's
  // path.
  test::TempHome elsewhere;  // ZEV_HOME without a store: nothing to read
  EXPECT_EQ(test::RunTool("zevq", {}, &out), 78) << out;
  EXPECT_NE(out.find("no settings store at " + elsewhere.Path() + "/registry.db"), std::string::npos)
      << out;
}

}  // namespace
}  // namespace zev
