/*
 * Tests reading the distributor settings and the SMTP rules file: the defaults, a registry type
 * mismatch, line-by-line parsing of the four sections with the error line each fault logs, field
 * trimming, the file's encodings and an absent file. SetUp points the traces and config paths at a
 * temporary home and opens a plain log, so each test can compare logged messages. UseRulesFile has
 * to run before ReadRules, or the file is not read at all.
 */
#include "zevdist/convert/SmtpRules.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/ServiceLog.h"
#include "common/zevGlobalConfig.h"
#include "zevdist/service/DistribConfig.h"
#include "platform/NativePath.h"
#include "platform/HomeRegistry.h"
#include "support/TempHome.h"
#include "support/TestLog.h"

namespace zev {
namespace {

class SmtpRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FReg = OpenHomeRegistry();
    FReg->CreateKey(kGlobalKey);
    FReg->SetValue(kGlobalKey, RegValue::String("TracesPath", "c:\\logs"));
    FReg->SetValue(kGlobalKey, RegValue::String("ConfigPath", "c:\\config"));
    // Plain "stamp;message" lines, as the attendant writes them, are easier to read.
    FLog = std::make_unique<test::TestLog>("SA", false);
    std::filesystem::create_directories(NativePath("c:\\logs"));
    ASSERT_TRUE(OpenLog());
  }
  // The rules read takes its paths from the log's configuration, which is where c:\config from
  // SetUp comes back as the rules directory.
  const TGlobalConfig& Global() const { return FLog->Config.Current(); }
  bool ReadDist() { return ReadDistribConfig(FReg.get(), FDist); }
  bool ReadRules() { return ReadSmtpRules(Global(), FDist, FRules); }
  // The messages of the log so far, without their stamps.
  std::vector<std::string> LogMessages() {
    std::vector<std::string> out;
    std::istringstream in(test::ReadFile(FLog->Log.FileName()));
    std::string line;
    while (std::getline(in, line)) {
      line.pop_back();  // CR
      // The first 24 characters of each line hold the stamp and its separator.
      out.push_back(line.substr(24));
    }
    return out;
  }
  // Switches the filter on and names the file before rereading the settings, so the next ReadRules
  // looks for c:\config\rules.txt; the file itself is written after that read.
  void UseRulesFile(const std::string& content) {
    FReg->CreateKey(kDistribKey);
    FReg->SetValue(kDistribKey, RegValue::Dword("UseSpamFilter", 1));
    FReg->SetValue(kDistribKey, RegValue::String("SMTPrulesFileName", "rules.txt"));
    ASSERT_TRUE(ReadDist());
    ASSERT_TRUE(test::WriteFile(NativePath("c:\\config\\rules.txt"), content));
  }
  test::TempHome FHome;
  std::shared_ptr<Registry> FReg;
  std::unique_ptr<test::TestLog> FLog;
  TDistribConfig FDist;
  TSmtpRules FRules;
};

TEST_F(SmtpRulesTest, DefaultsAndATypeMismatch) {
  ASSERT_TRUE(ReadDist());
  EXPECT_TRUE(FDist.SameDomainDisable);
  EXPECT_EQ(FDist.maxBodyTextSize, 12000);
  EXPECT_EQ(FDist.RecListSplitSize, 5);
  EXPECT_EQ(FDist.ReceivedLine, 1);
  EXPECT_EQ(FDist.BlockedAttachemExt,
            ".P7S;.EXE;.COM;.BAT;.ZIP;.RAR;.VBS;.7Z;.JAR;.TAR;.VBS;.JS");
  EXPECT_TRUE(FReg->KeyExists(kDistribKey));
  FReg->SetValue(kDistribKey, RegValue::Dword("GetRemoteIP", 1));
  // A string written where a number is expected is the mismatch that makes the read fail.
  FReg->SetValue(kDistribKey, RegValue::String("UseSpamFilter", "yes"));
  FReg->SetValue(kDistribKey, RegValue::Dword("maxBodyTextSize", 50));
  EXPECT_FALSE(ReadDist());
  // A key that fails keeps its whole previous record, before the bad value too.
  EXPECT_FALSE(FDist.GetRemoteIP);
  EXPECT_EQ(FDist.maxBodyTextSize, 12000);
}

// As the cases show, a line is taken only with its closing semicolon, and a spam rule needs a
// numeric type but may have an empty pattern. An allow line needs an IP list other than "*" or
// empty, and a bad address logs two lines. Blank lines and "!" lines, indented or not, are skipped
// silently, as are lines before any header. An unknown header leaves the previous section in
// force, and headers match without case.
TEST_F(SmtpRulesTest, RulesFileLines) {
  const struct {
    const char* Name;
    std::vector<std::string> Lines;
    size_t Allow, Deny, Spam, Filter;
    std::vector<std::string> Log;
  } cases[] = {
      {"deny needs its semicolon",
       {"[DENY-FROM-DOMAIN]", "example.test", "example.test;"}, 0, 1, 0, 0,
       {"Error in section DENY-FROM-DOMAIN Error line: example.test"}},
      {"spam rules",
       {"[SPAM-FILTER-RULES]", "7;word;2", "7;word;2;", "7;;2;", "x;word;2;", " -3 ; a b ; +1 ;"},
       0, 0, 3, 0,
       {"Error in section SPAM-FILTER-RULES Error line: 7;word;2",
        "Error in section SPAM-FILTER-RULES Error line: x;word;2;"}},
      {"allow lists",
       {"[ALLOW-FROM-DOMAIN]", "partner.test;*;", "partner.test;10.0.0.300x;",
        "partner.test;10.0.*.*;", "partner.test;;", "'quoted';'10.1.2.3',192.168.*.*;"},
       2, 0, 0, 0,
       {"Error in section ALLOW-FROM-DOMAIN Error line: partner.test;*;",
        "Error in section ALLOW-FROM-DOMAIN Invalid ip restriction value: 10.0.0.300x no "
        "restriction applied to this domain: partner.test",
        "Error in section ALLOW-FROM-DOMAIN Error line: partner.test;10.0.0.300x;",
        "Error in section ALLOW-FROM-DOMAIN Error line: partner.test;;"}},
      {"filter addresses and comments",
       {"! comment", "", "[FILTER-ADDRESSES]", "noreply;", ";", "  ! also a comment"}, 0, 0, 0, 1,
       {"Error in section FILTER-ADDRESSES Error line: ;"}},
      {"lines before a header and after an unknown one",
       {"orphan.test;", "[DENY-FROM-DOMAIN]", "[OTHER]", "still-deny.test;",
        "[deny-from-domain]", "x.test;"},
       0, 2, 0, 0, {}},
      {"sections repeat and append",
       {"[FILTER-ADDRESSES]", "a;", "[DENY-FROM-DOMAIN]", "d;", "[FILTER-ADDRESSES]", "b;"}, 0, 1,
       0, 2, {}},
  };
  // The log is removed and reopened for each case, so LogMessages holds only that case's error
  // lines.
  for (const auto& c : cases) {
    CloseLog();
    std::filesystem::remove(FLog->Log.FileName());
    OpenLog();
    TSmtpRules rules;
    ParseSmtpRules(c.Lines, rules);
    EXPECT_EQ(rules.AllowFromDomain.size(), c.Allow) << c.Name;
    EXPECT_EQ(rules.DenyFromDomain.size(), c.Deny) << c.Name;
    EXPECT_EQ(rules.SpamFilterRules.size(), c.Spam) << c.Name;
    EXPECT_EQ(rules.FilterAddresses.size(), c.Filter) << c.Name;
    EXPECT_EQ(LogMessages(), c.Log) << c.Name;
  }
}

TEST_F(SmtpRulesTest, ParsedFieldsAreTrimmed) {
  TSmtpRules rules;
  // Signed numbers keep their sign, inner blanks in the pattern stay, and text after the last
  // semicolon is dropped.
  ParseSmtpRules({"[SPAM-FILTER-RULES]", " -3 ; a b ; +1 ;", "[ALLOW-FROM-DOMAIN]",
                  "partner.test;10.1.*.*,192.168.5.7;trailing text"},
                 rules);
  ASSERT_EQ(rules.SpamFilterRules.size(), 1u);
  EXPECT_EQ(rules.SpamFilterRules[0].RuleType, -3);
  EXPECT_EQ(rules.SpamFilterRules[0].Pattern, "a b");
  EXPECT_EQ(rules.SpamFilterRules[0].Action, 1);
  ASSERT_EQ(rules.AllowFromDomain.size(), 1u);
  EXPECT_EQ(rules.AllowFromDomain[0].AllowedIps, "10.1.*.*,192.168.5.7");
}

TEST_F(SmtpRulesTest, ReadsTheFileInTheAnsiCodePageOrUtf8WithBom) {
  // Without a byte order mark the file is read in the ANSI code page, so the single byte 0xFC
  // arrives as the two UTF-8 bytes of the same letter; with the mark, the UTF-8 text is kept as it
  // is.
  UseRulesFile("[FILTER-ADDRESSES]\r\nm\xFC" "ller;\r\n");
  ASSERT_TRUE(ReadRules());
  ASSERT_EQ(FRules.FilterAddresses.size(), 1u);
  EXPECT_EQ(FRules.FilterAddresses[0].Address, "m\xC3\xBCller");
  UseRulesFile("\xEF\xBB\xBF[DENY-FROM-DOMAIN]\nm\xC3\xBCller.test;\n");
  ASSERT_TRUE(ReadRules());
  ASSERT_EQ(FRules.DenyFromDomain.size(), 1u);
  EXPECT_EQ(FRules.DenyFromDomain[0].Domain, "m\xC3\xBCller.test");
  EXPECT_TRUE(FRules.FilterAddresses.empty());  // a new read starts empty
}

TEST_F(SmtpRulesTest, MissingFileFailsOnlyWhenRulesAreUsed) {
  // With the filter off, the read succeeds without opening any file and logs that the file is not
  // used.
  ASSERT_TRUE(ReadDist());
  EXPECT_TRUE(ReadRules());
  UseRulesFile("");
  std::filesystem::remove(NativePath("c:\\config\\rules.txt"));
  EXPECT_FALSE(ReadRules());
  const auto log = LogMessages();
  EXPECT_EQ(log.front(), "SMTPrule file not used");
  EXPECT_EQ(log.back(), "SMTPrule file not exists: c:\\config\\rules.txt");
}

}  // namespace
}  // namespace zev
