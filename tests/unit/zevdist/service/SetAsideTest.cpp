#include "zevdist/service/SetAside.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "../DistFixture.h"
#include "common/SetAsideReason.h"
#include "support/FaultInjectionFileOps.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using test::DistFixture;

class SetAsideTest : public DistFixture {
 protected:
  // The transaction of the latest "Session Transaction: " line.
  std::string LoggedTransaction() {
    const std::string prefix = "Session Transaction: ";
    std::string last;
    for (const std::string& m : LogMessages())
      if (m.rfind(prefix, 0) == 0) last = m.substr(prefix.size());
    return last;
  }
};

TEST_F(SetAsideTest, EveryMailSetAsideHasItsReasonBesideIt) {
  struct Case {
    int Result;     // the conversion's; -1: too big to be converted
    size_t Size;
    const char* Folder;  // "" = not set aside
    const char* Reason;  // how the reason begins
  };
  const Case cases[] = {
      {3, 100, "c:\\gw\\work\\error", "File Convert Error: "},
      {-1, 1025, "c:\\gw\\work\\error", "File Size > 1 kb"},
      {8, 100, "c:\\gw\\work\\spam", "Filter Role Based Move File To SPAM: a spam filter rule"},
      {13, 100, "c:\\gw\\work\\spam", "Filter Role Based Move File To SPAM: the sender is denied"},
      {11, 100, "c:\\gw\\work\\error", "File NonValidFrom or NonValidSender detected: the sender"},
      {12, 100, "c:\\gw\\work\\error", "File NonValidFrom or NonValidSender detected: the x-sender"},
      {0, 100, "", ""},  // converted and archived: no reason anywhere
  };
  SetGlobal(RegValue::Dword("ArchiveMsg", 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Result);
    Start();  // MaxFileSize 1
    ConvertResult(std::max(c.Result, 0));
    Drop("m.eml", c.Size);
    ProcessNextMailFile();
    if (!*c.Folder) {
      EXPECT_TRUE(Exists("c:\\gw\\work\\archive\\m.eml"));
      for (const char* folder : {"archive", "error", "spam"})
        EXPECT_FALSE(fs::exists(NativePath("c:\\gw\\work\\") + folder + "/.reason/m.eml"));
      continue;
    }
    const std::string mail = NativePath(std::string(c.Folder) + "\\m.eml");
    const auto reason = ReadSetAsideReason(mail);
    ASSERT_TRUE(reason) << mail;
    EXPECT_EQ(reason->Transaction, LoggedTransaction());
    EXPECT_FALSE(reason->Transaction.empty());
    EXPECT_EQ(reason->File, "c:\\drop\\m.eml");
    EXPECT_EQ(reason->Result, c.Result);
    EXPECT_EQ(reason->Reason.rfind(c.Reason, 0), 0u) << reason->Reason;
    EXPECT_FALSE(reason->Time.empty());
    fs::remove(mail);
    RemoveSetAsideReason(mail);
    CleanupDistribution();
  }
}

// Cut after any file operation of the pass, and the power lost: a reason is
// never there without the mail it belongs to.
TEST_F(SetAsideTest, APowerLossLeavesNoReasonWithoutItsMail) {
  const std::string mail = NativePath("c:\\gw\\work\\error\\m.eml");
  ConvertResult(3);
  int64_t operations = 0;
  for (int64_t cut = 0; cut == 0 || cut <= operations; ++cut) {
    SCOPED_TRACE(cut);
    Start();
    fs::remove_all(NativePath("c:\\gw\\work\\error"));
    // As after the first mail set aside: the reasons' folder is there, and its
    // making (which syncs the error folder) hides nothing.
    fs::create_directories(NativePath("c:\\gw\\work\\error") + "/.reason");
    Drop("m.eml");
    {
      test::FaultInjectionFileOps ops;
      if (cut > 0) ops.CutAfter(cut);
      ProcessNextMailFile();
      if (cut == 0) operations = ops.Operations();
      ops.DropUnsyncedData();
    }
    if (fs::exists(SetAsideReasonPath(mail))) {
      EXPECT_TRUE(fs::exists(mail)) << "a reason without its mail";
      EXPECT_TRUE(ReadSetAsideReason(mail)) << "a reason of another mail";
    }
    if (cut == 0) {
      EXPECT_TRUE(ReadSetAsideReason(mail)) << "nothing cut: the reason is there";
    }
    fs::remove(NativePath("c:\\drop\\m.eml"));
    CleanupDistribution();
  }
  EXPECT_GT(operations, 4);
}

}  // namespace
}  // namespace zev
