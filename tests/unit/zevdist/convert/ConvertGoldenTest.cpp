// Mails in, job files out: each case drops a fixture mail into the drop directory
// of a prepared distributor, runs one pass and compares every job file written,
// byte for byte, with its reference (tests/fixtures/convert/<case>.ref).
//
// The clock is fixed, so names, stamps and transaction ids are stable; only the
// host's own address ("LA:") and the random attachment prefix are normalised.
// ZEV_UPDATE_GOLDEN=1 rewrites the references (review the diff before committing).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "../DistFixture.h"
#include "zevdist/convert/SmtpRules.h"

namespace zev {
namespace {

namespace fs = std::filesystem;

struct GoldenCase {
  const char* Name;
  std::vector<RegValue> Global;
  std::vector<RegValue> Distrib;
  const char* Rules = nullptr;  // SMTP rules file content, when used
};

class ConvertGoldenTest : public test::DistFixture,
                          public ::testing::WithParamInterface<GoldenCase> {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    DistFixture::SetUp();
    SetGlobal(RegValue::Dword("MaxFileSize", 2000));
    UseRealConversion();
  }
  // All job files below the monitor and API directories, normalised, in name order.
  std::string JobFiles() {
    std::vector<fs::path> files;
    for (const char* dir : {"c:\\gw\\work\\monitor", "c:\\gw\\work\\apimon"})
      for (const auto& e : fs::recursive_directory_iterator(NativePath(dir)))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::string out;
    const std::string root = NativePath("c:\\gw\\work");
    for (const auto& f : files) {
      out += "== " + f.string().substr(root.size() + 1) + "\n";
      out += test::ReadFile(f.string());
    }
    out = std::regex_replace(out, std::regex("\r\nLA:[^\r]*"), "\r\nLA:<local>");
    return std::regex_replace(out, std::regex("\\[\\d{20}\\]"), "[<prefix>]");
  }
};

TEST_P(ConvertGoldenTest, JobFilesMatchTheReference) {
  const GoldenCase& c = GetParam();
  test::ManualClock clock(FromLocalTime(2024, 1, 31, 13, 5, 9, 42));
  for (const auto& v : c.Global) SetGlobal(v);
  FReg->CreateKey(kDistribKey);
  for (const auto& v : c.Distrib) FReg->SetValue(kDistribKey, v);
  if (c.Rules) {
    FReg->SetValue(kDistribKey, RegValue::Dword("UseSpamFilter", 1));
    FReg->SetValue(kDistribKey, RegValue::String("SMTPrulesFileName", "rules.txt"));
    ASSERT_TRUE(test::WriteFile(NativePath("c:\\gw\\config\\rules.txt"), c.Rules));
  }
  Start();
  const std::string fixture = std::string(ZEV_FIXTURE_DIR) + "/convert/" + c.Name;
  const std::string mail = test::ReadFile(fixture + ".eml");
  ASSERT_FALSE(mail.empty()) << fixture;
  ASSERT_TRUE(test::WriteFile(NativePath("c:\\drop\\" + std::string(c.Name) + ".eml"), mail));
  EXPECT_EQ(ProcessNextMailFile(), 0);
  EXPECT_FALSE(Exists("c:\\drop\\" + std::string(c.Name) + ".eml"));
  const std::string actual = JobFiles();
  if (std::getenv("ZEV_UPDATE_GOLDEN")) {
    std::ofstream(fixture + ".ref", std::ios::binary) << actual;
    GTEST_SKIP() << "reference rewritten";
  }
  EXPECT_EQ(actual, test::ReadFile(fixture + ".ref"));
}

const GoldenCase kCases[] = {
    {"plain-options", {}, {}},
    {"packs", {}, {RegValue::Dword("RecListSplitSize", 5)}},
    {"sms-reply", {}, {}},
    {"priority", {}, {RegValue::Dword("AllowUserPriority", 1)}},
    {"attachments",
     {RegValue::Dword("ProcessAttachments", 1)},
     {RegValue::Dword("UseXsenderAsFrom", 1)}},
    {"cyrillic-subject", {}, {}},
    {"empty-body", {}, {}},
    {"html-entities", {}, {}},
    {"encrypted", {RegValue::Dword("EncryptMsgStore", 1)}, {}},
    {"header-injection", {}, {}},
    {"control-characters", {}, {}},
    {"filtered-recipient", {}, {}, "[FILTER-ADDRESSES]\r\nblocked;\r\n"},
    {"api-routing",
     {RegValue::Dword("EnableAPI", 1)},
     {},
     nullptr},
    // The domain label routes whatever its case, into the folder start-up created.
    {"api-routing-mixed-case", {RegValue::Dword("EnableAPI", 1)}, {}, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Mails, ConvertGoldenTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string n = info.param.Name;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

}  // namespace
}  // namespace zev
