// Configured drive paths name one folder whatever the case of their parts, as on the
// file system they were written for; native paths stay exact.
#include "platform/NativePath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "support/TempHome.h"

namespace zev {
namespace {

namespace fs = std::filesystem;

class NativePathCaseTest : public ::testing::Test {
 protected:
  std::string Drive(const std::string& rel) const { return FHome / ("drives/" + rel); }
  void MakeDir(const std::string& rel) const { ASSERT_TRUE(fs::create_directories(Drive(rel))); }

  test::TempHome FHome;
};

TEST_F(NativePathCaseTest, ExistingPartsAreFoundInAnyCase) {
  MakeDir("c/Zevlink/Work/monitor");
  ASSERT_TRUE(test::WriteFile(Drive("c/Zevlink/Work/Mail.EML"), "x"));
  MakeDir("c/Inetpub/mailroot/Badmail");
  MakeDir("c/dup/WORK");  // entries differing only in case, possible here only
  MakeDir("c/dup/Work");
  MakeDir("c/dup/work");
  const std::string h = FHome.Path();
  const struct {
    std::string Configured, Native;
  } cases[] = {
      {"c:\\zevlink\\work", Drive("c/Zevlink/Work")},
      {"C:\\ZEVLINK\\WORK\\MONITOR", Drive("c/Zevlink/Work/monitor")},
      {"c:\\Zevlink\\Work\\monitor", Drive("c/Zevlink/Work/monitor")},    // exact
      {"c:\\zevlink\\work\\New\\sub", Drive("c/Zevlink/Work/New/sub")},   // partly there
      {"d:\\Gw\\Logs", Drive("d/Gw/Logs")},                               // nothing there
      {"c:\\zevlink\\work\\mail.eml", Drive("c/Zevlink/Work/Mail.EML")},  // a file
      {"c:\\zevlink\\work\\mail.eml\\x", Drive("c/Zevlink/Work/Mail.EML/x")},
      {"c:\\inetpub\\mailroot\\drop", Drive("c/Inetpub/mailroot/drop")},
      {"c:\\zevlink\\\\work\\", Drive("c/Zevlink//Work/")},  // separators kept
      {"c:zevlink\\.\\work\\..\\WORK", Drive("c/Zevlink/./Work/../Work")},
      {"c:\\dup\\work", Drive("c/dup/work")},  // the exact spelling first
      {"c:\\dup\\Work", Drive("c/dup/Work")},
      {"c:\\dup\\wOrK", Drive("c/dup/WORK")},                        // else the first in byte order
      {h + "/drives/c/zevlink/work", h + "/drives/c/zevlink/work"},  // native: exact
      {h + "\\drives\\c\\ZEVLINK", h + "/drives/c/ZEVLINK"},
      {"zevlink\\work", "zevlink/work"},  // relative: exact
  };
  // The second round is answered from what the first one found.
  for (int round = 0; round < 2; ++round)
    for (const auto& c : cases)
      EXPECT_EQ(NativePath(c.Configured), c.Native) << c.Configured << " round " << round;
}

TEST_F(NativePathCaseTest, NewFoldersKeepTheirSpellingAndAreFoundInAnyOther) {
  MakeDir("c/Zevlink");
  ASSERT_TRUE(ForceDirectories(NativePath("c:\\zevlink\\Work\\Monitor")));
  EXPECT_TRUE(fs::is_directory(Drive("c/Zevlink/Work/Monitor")));
  ASSERT_TRUE(ForceDirectories(NativePath("C:\\ZEVLINK\\WORK\\monitor\\Spam")));
  EXPECT_EQ(NativePath("c:\\zevlink\\work\\monitor\\spam"), Drive("c/Zevlink/Work/Monitor/Spam"));
  std::set<std::string> made;
  for (const auto& e : fs::recursive_directory_iterator(Drive("c"))) made.insert(e.path());
  EXPECT_EQ(made.size(), 4u);  // one folder per level, not one per spelling
}

// A folder found once is remembered; renaming or recreating it in another case must
// not leave a mapping to where it was.
TEST_F(NativePathCaseTest, RememberedFoldersFollowRenamesAndRemovals) {
  MakeDir("c/Zevlink/Work");
  ASSERT_TRUE(test::WriteFile(Drive("c/Zevlink/Work/A.txt"), "x"));
  const std::string dir = "c:\\zevlink\\work", file = "c:\\zevlink\\work\\a.txt";
  EXPECT_EQ(NativePath(dir), Drive("c/Zevlink/Work"));
  EXPECT_EQ(NativePath(file), Drive("c/Zevlink/Work/A.txt"));

  fs::rename(Drive("c/Zevlink"), Drive("c/ZEVLINK"));
  EXPECT_EQ(NativePath(file), Drive("c/ZEVLINK/Work/A.txt"));
  EXPECT_EQ(NativePath(dir), Drive("c/ZEVLINK/Work"));

  fs::remove_all(Drive("c/ZEVLINK"));
  MakeDir("c/zeVlink/WORK");
  ASSERT_TRUE(test::WriteFile(Drive("c/zeVlink/WORK/a.TXT"), "x"));
  EXPECT_EQ(NativePath(dir), Drive("c/zeVlink/WORK"));
  EXPECT_EQ(NativePath(file), Drive("c/zeVlink/WORK/a.TXT"));

  fs::remove_all(Drive("c/zeVlink/WORK"));
  EXPECT_EQ(NativePath(file), Drive("c/zeVlink/work/a.txt"));
  EXPECT_EQ(NativePath(dir), Drive("c/zeVlink/work"));

  fs::remove_all(Drive("c"));
  EXPECT_EQ(NativePath(dir), Drive("c/zevlink/work"));
}

// The listener threads map paths while the service thread does.
TEST_F(NativePathCaseTest, ThreadsShareTheRememberedFolders) {
  MakeDir("c/Inetpub/MailRoot/Drop");
  const std::vector<std::string> spellings = {"c:\\inetpub\\mailroot\\drop",
                                              "C:\\INETPUB\\MAILROOT\\DROP",
                                              "c:\\Inetpub\\mailroot\\Drop\\"};
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (size_t t = 0; t < wrong.size(); ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string& s = spellings[(t + i) % spellings.size()];
        std::string got = NativePath(s);
        if (got.back() == '/') got.pop_back();
        if (got != Drive("c/Inetpub/MailRoot/Drop")) ++wrong[t];
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace zev
