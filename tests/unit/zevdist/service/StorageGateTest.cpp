// The worker while the file system refuses job files, or refuses to let a
// converted mail leave the drop directory: no mail is taken (and none converted
// twice) until a trial write or the removal works again, tried about once a
// second, and the log and the events say so once on the way in and once on the
// way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../DistFixture.h"
#include "platform/FileOps.h"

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
      {0ms, false, 1},     // closed: nothing is taken, not even tried
      {1000ms, false, 1},  // the trial fails
      {0ms, true, 1},      // writable again, but the next trial is not due yet
      {500ms, true, 1},    // still not due
      {400ms, true, 2},    // trial works: the waiting mail comes first
      {0ms, true, 3},
  };
  for (const auto& s : steps) {
    clock.Advance(s.Advance);
    // Writable again: the file goes, and the gate makes the folder again itself,
    // as the job file writer would.
    if (s.Writable && !std::filesystem::is_directory(tmp)) std::filesystem::remove(tmp);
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
  // The stop and the resumption of intake are events, each naming the cause.
  std::vector<std::string> events;
  for (const auto& e : Sink.Events()) events.push_back(std::to_string(e.Id) + " " + e.Text);
  EXPECT_EQ(events, (std::vector<std::string>{
                        "4002 ZEVdistrib: mail intake stopped: job files of c:\\drop\\a.eml "
                        "cannot be written",
                        "4003 ZEVdistrib: mail intake resumed after: job files of "
                        "c:\\drop\\a.eml cannot be written"}));
}

// The system's file operations, except that removals in the drop directory are
// refused while Refuse is set, as on a read-only file system.
class TRefusedRemoval final : public TPosixFileOps {
 public:
  bool Refuse = true;
  int Rename(const std::string& from, const std::string& to, bool replace) override {
    return Refused(from) ? -1 : TPosixFileOps::Rename(from, to, replace);
  }
  int Unlink(const std::string& path) override {
    return Refused(path) ? -1 : TPosixFileOps::Unlink(path);
  }

 private:
  bool Refused(const std::string& path) {
    if (!Refuse || path.find("/drop/") == std::string::npos) return false;
    errno = EROFS;
    return true;
  }
};

TEST_F(StorageGateTest, ConvertedMailThatCannotLeaveIsNotConvertedAgain) {
  for (const bool archive : {false, true}) {
    SCOPED_TRACE(archive ? "archived" : "deleted");
    test::ManualClock clock(FromLocalTime(2024, 6, 11, 10, 0, 0, 500));
    SetGlobal(RegValue::Dword("ArchiveMsg", archive));
    Start();
    Converted.clear();
    TRefusedRemoval ops;
    TScopedFileOps scope(ops);
    Drop("a.eml");
    Drop("b.eml");
    ProcessNextMailFile();
    for (const auto advance : {0ms, 1000ms, 1000ms}) {
      clock.Advance(advance);
      EXPECT_EQ(ProcessNextMailFile(), 0);
    }
    EXPECT_EQ(Converted, std::vector<std::string>{"c:\\drop\\a.eml"});
    EXPECT_TRUE(Exists("c:\\drop\\a.eml"));
    ops.Refuse = false;
    clock.Advance(1000ms);
    EXPECT_EQ(ProcessNextMailFile(), 0);  // a.eml leaves, b.eml is converted
    EXPECT_FALSE(Exists("c:\\drop\\a.eml"));
    EXPECT_EQ(Exists("c:\\gw\\work\\archive\\a.eml"), archive);
    EXPECT_EQ(Converted, (std::vector<std::string>{"c:\\drop\\a.eml", "c:\\drop\\b.eml"}));
    EXPECT_EQ(CountLogged("The converted mail cannot leave the drop directory: no mail is taken "
                          "until it can, so that none is converted twice"),
              1u);
    EXPECT_EQ(CountLogged("The converted mail has left the drop directory; mail is taken up again"),
              1u);
    CleanupDistribution();
    std::filesystem::remove_all(NativePath("c:\\gw\\logs"));
  }
}

// The system's file operations, except that flushing a file reports a full disk
// while Full is set (a file system with delayed allocation finds out that late).
class TFullAtFlush final : public TPosixFileOps {
 public:
  bool Full = true;
  int Sync(int fd) override {
    if (!Full) return TPosixFileOps::Sync(fd);
    errno = ENOSPC;
    return -1;
  }
};

// Mails that wait together have their job files handed over together; when that
// fails, every one of them waits to be converted again, none half out.
TEST_F(StorageGateTest, MailsWhoseBatchFailsAllWaitAndLeaveOnceEach) {
  test::ManualClock clock(FromLocalTime(2024, 6, 11, 10, 0, 0, 500));
  UseRealConversion();
  Start();
  const auto jobFiles = [] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(NativePath("c:\\gw\\work\\monitor")))
      names.push_back(e.path().filename());
    return names;
  };
  for (const char* name : {"a.eml", "b.eml", "c.eml"}) {
    ASSERT_TRUE(test::WriteFile(NativePath(std::string("c:\\drop\\") + name),
                                std::string("x-receiver: +4917@sms.gw.test\r\n") +
                                    "From: <anna@example.test>\r\nSubject: " + name +
                                    "\r\n\r\nHello\r\n"));
  }
  TFullAtFlush ops;
  {
    TScopedFileOps scope(ops);
    EXPECT_EQ(ProcessNextMailFile(), 0);  // a waits for b and c
    EXPECT_EQ(ProcessNextMailFile(), 0);
    EXPECT_TRUE(jobFiles().empty());      // nothing shows before the batch is out
    EXPECT_EQ(ProcessNextMailFile(), 1);  // the batch fails: the retry rule paces it
  }
  for (const char* name : {"a.eml", "b.eml", "c.eml"})
    EXPECT_TRUE(Exists(std::string("c:\\drop\\") + name)) << name;
  EXPECT_TRUE(jobFiles().empty());
  EXPECT_TRUE(std::filesystem::is_empty(NativePath("c:\\gw\\work\\tmp")));
  EXPECT_EQ(CountLogged("Job files cannot be written: the mail waits in the drop directory "
                        "until the file system takes files again"),
            1u);

  clock.Advance(1000ms);  // room again: the gate's trial works
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(ProcessNextMailFile(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(NativePath("c:\\drop")));
  EXPECT_EQ(jobFiles().size(), 3u);
}

}  // namespace
}  // namespace zev
