// The worker while the file system refuses job files: the refused mail stays, no
// mail is taken until a trial write works again (tried about once a second), and
// the log says so once on the way in and once on the way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../DistFixture.h"

namespace zev {
namespace {

using namespace std::chrono_literals;

class StorageGateTest : public test::DistFixture {
 protected:
  size_t CountLogged(const std::string& message) {
    const auto log = LogMessages();
    return static_cast<size_t>(std::count(log.begin(), log.end(), message));
  }
};

TEST_F(StorageGateTest, RefusedMailWaitsUntilATrialWriteWorks) {
  test::ManualClock clock(FromLocalTime(2024, 6, 11, 10, 0, 0, 500));
  Start();
  const std::string tmp = NativePath("c:\\gw\\work\\tmp");
  Drop("a.eml");
  Drop("b.eml");
  ConvertResult(static_cast<int>(TConvertResult::StorageRefused));
  EXPECT_EQ(ProcessNextMailFile(), 1);  // the retry rule paces the failed pass
  EXPECT_TRUE(Exists("c:\\drop\\a.eml"));

  // The folder of the job files takes nothing (a file stands in its place).
  std::filesystem::remove_all(tmp);
  ASSERT_TRUE(test::WriteFile(tmp, "not a folder"));
  ConvertResult(0);
  const struct {
    std::chrono::milliseconds Advance;
    bool Writable;
    size_t Converted;  // mails handed to the conversion so far
  } steps[] = {
      {0ms, false, 1},    // closed: nothing is taken, not even tried
      {1000ms, false, 1}, // the trial fails
      {0ms, true, 1},     // writable again, but the next trial is not due yet
      {500ms, true, 1},
      {400ms, true, 2},   // trial works: the waiting mail comes first
      {0ms, true, 3},
  };
  for (const auto& s : steps) {
    clock.Advance(s.Advance);
    if (s.Writable && !std::filesystem::is_directory(tmp)) {
      std::filesystem::remove(tmp);
      std::filesystem::create_directories(tmp);
    }
    EXPECT_EQ(ProcessNextMailFile(), 0);
    EXPECT_EQ(Converted.size(), s.Converted);
  }
  EXPECT_EQ(Converted[1], "c:\\drop\\a.eml");
  EXPECT_EQ(Converted[2], "c:\\drop\\b.eml");
  EXPECT_EQ(CountLogged("Job files cannot be written: the mail waits in the drop directory "
                        "until the file system takes files again"),
            1u);
  EXPECT_EQ(CountLogged("Job files can be written again; the waiting mail is taken up"), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(tmp));  // the trial leaves nothing
}

}  // namespace
}  // namespace zev
