/*
 * Tests the ksLib2 file helpers against real files in a temporary home: counting and deleting
 * files by extension and age, finding the first old file, moving with replacement, lock detection,
 * and file date and size. The FilesTest fixture writes each file under work/ with a chosen
 * modification time and can fix "now" with a manual clock, so age checks compare against known
 * moments; TearDown drops the clock. Checks that depend on file permissions run as an unprivileged
 * user when the suite itself runs as root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "common/ksLib2.h"
#include "support/TempHome.h"
#include "support/TestDoubles.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// Only the modification time is set: UTIME_OMIT in the first slot keeps the access time. The
// TimePoint is split into whole seconds and leftover nanoseconds, so 1250000000 ns becomes {1,
// 250000000}.
void SetModified(const std::string& path, TimePoint t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  const timespec times[2] = {{0, UTIME_OMIT}, {ns / 1000000000, ns % 1000000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Runs check without root's bypass of file permissions: as root, in a child process
// that has become "nobody"; the check's result is the child's exit code.
void ExpectAsUnprivileged(const std::function<bool()>& check) {
  // Without root, permissions are already enforced, so the check can run in this process.
  if (geteuid() != 0) {
    EXPECT_TRUE(check());
    return;
  }
  // The child drops its group before its user, because after setuid it could no longer change the
  // group. Exit code 2 marks a failed drop and 1 a failed check, so either one fails the
  // expectation of 0.
  EXPECT_EXIT(
      {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        _exit(check() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

class FilesTest : public ::testing::Test {
 protected:
  void TearDown() override { FClock.reset(); }

  // The first call installs a ManualClock at t and later calls move it. The age tests rely on this
  // fixed "now".
  void SetNow(TimePoint t) {
    if (FClock)
      FClock->Set(t);
    else
      FClock = std::make_unique<test::ManualClock>(t);
  }
  // Writes a file in the work directory, last written at t.
  std::string Put(const std::string& name, TimePoint t = Now()) {
    // The file's content is its own name, so a later read tells which file ended up where; the
    // move tests rely on this.
    const std::string path = FHome / ("work/" + name);
    EXPECT_TRUE(WriteFile(path, name));
    SetModified(path, t);
    return path;
  }
  std::string Dir() const { return FHome / "work"; }
  std::vector<std::string> Remaining() const {
    std::vector<std::string> names;
    // Only file names are kept, sorted so that comparisons do not depend on directory order.
    for (const auto& e : fs::directory_iterator(Dir())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempHome FHome;

 private:
  std::unique_ptr<test::ManualClock> FClock;
};

using V = std::vector<std::string>;

TEST_F(FilesTest, CountFilesMatchesExtensionIgnoringCaseAndSkipsDirsAndHidden) {
  Put("a.txt");
  Put("b.TXT");
  Put("c.txt.bak");
  Put("dtxt");
  Put(".hidden.txt");
  Put("noext");
  fs::create_directories(Dir() + "/sub.txt");

  // Both "txt" and ".txt" match a.txt and b.TXT; c.txt.bak, dtxt, the hidden file and the
  // directory sub.txt are not counted.
  EXPECT_EQ(CountFiles(Dir(), "txt"), 2);
  EXPECT_EQ(CountFiles(Dir(), ".txt"), 2);
  // ".*" counts the five visible plain files, which leaves out .hidden.txt and sub.txt.
  EXPECT_EQ(CountFiles(Dir(), ".*"), 5);
  EXPECT_EQ(CountFiles(Dir(), "."), 2);  // "*." selects names without a dot
  EXPECT_EQ(CountFiles(Dir(), "eml"), 0);
  // An empty extension gives -1, which is distinct from the 0 of a missing directory.
  EXPECT_EQ(CountFiles(Dir(), ""), -1);
  EXPECT_EQ(CountFiles(FHome / "missing", "txt"), 0);
}

TEST_F(FilesTest, DeleteOldFilesComparesCalendarDays) {
  SetNow(FromLocalTime(2024, 3, 10, 0, 30, 0));
  // Both are about 72.5 hours old; only the calendar date tells them apart.
  Put("three.q", FromLocalTime(2024, 3, 7, 0, 0, 1));
  Put("four.q", FromLocalTime(2024, 3, 6, 23, 59, 0));
  Put("old.txt", FromLocalTime(2020, 1, 1, 0, 0, 0));

  // With now on 10 March, only four.q, dated 6 March, lies more than 3 calendar days back; old.txt
  // is older but has another extension.
  EXPECT_EQ(DeleteOldFiles(Dir(), ".q", 3), 1);
  EXPECT_EQ(Remaining(), (V{"old.txt", "three.q"}));
  EXPECT_EQ(DeleteOldFiles(Dir(), "", 3), -1);
  EXPECT_EQ(DeleteOldFiles(FHome / "missing", "q", 3), 0);
}

TEST_F(FilesTest, DeleteOldFilesWithZeroDaysRemovesEveryMatchingPlainFile) {
  Put("new.tmp");
  Put("b.TMP");
  Put(".keep.tmp");
  Put("other.txt");
  fs::create_directories(Dir() + "/dir.tmp");

  // With zero days every matching plain file goes, here new.tmp and b.TMP; the hidden .keep.tmp
  // and the directory dir.tmp stay.
  EXPECT_EQ(DeleteOldFiles(Dir(), "tmp", 0), 2);
  EXPECT_EQ(Remaining(), (V{".keep.tmp", "dir.tmp", "other.txt"}));
  // "*" matches any extension but still skips the hidden file and the directory, so only other.txt
  // is removed.
  EXPECT_EQ(DeleteOldFiles(Dir(), "*", 0), 1);
  EXPECT_EQ(Remaining(), (V{".keep.tmp", "dir.tmp"}));
}

TEST_F(FilesTest, FirstFileOlderThanHonoursTheAgeBoundary) {
  const TimePoint now = FromLocalTime(2024, 3, 10, 12, 0, 0);
  SetNow(now);
  Put("young.txt", now - std::chrono::minutes(5));
  EXPECT_EQ(FirstFileOlderThan(Dir(), ".txt", 6), "");
  const std::string exact = Put("exact.txt", now - std::chrono::minutes(6));
  Put("old.pri", now - std::chrono::hours(1));

  // exact.txt is exactly 6 minutes old and counts as old, so the bound is inclusive; old.pri is
  // older still but has the wrong extension.
  EXPECT_EQ(FirstFileOlderThan(Dir(), ".txt", 6), exact);
  // A trailing slash on the directory and a missing dot on the extension give the same result.
  EXPECT_EQ(FirstFileOlderThan(Dir() + "/", "txt", 6), exact);
  EXPECT_EQ(FirstFileOlderThan(Dir(), "", 6), "");
  EXPECT_EQ(FirstFileOlderThan(FHome / "missing", "txt", 6), "");
}

TEST_F(FilesTest, MoveFileReplacingReplacesTheTarget) {
  const std::string src = Put("job.txt");
  const std::string target = FHome / "work/target.txt";
  ASSERT_TRUE(WriteFile(target, "old content"));

  EXPECT_TRUE(MoveFileReplacing(src, target));
  EXPECT_EQ(ReadFile(target), "job.txt");
  EXPECT_FALSE(fs::exists(src));
}

TEST_F(FilesTest, MoveFileReplacingFailureKeepsBothFiles) {
  const std::string target = FHome / "work/target.txt";
  ASSERT_TRUE(WriteFile(target, "keep me"));
  EXPECT_FALSE(MoveFileReplacing(FHome / "work/missing.txt", target));
  EXPECT_EQ(ReadFile(target), "keep me");

  // A move that the file system refuses (no such target directory).
  const std::string src = Put("job.txt");
  EXPECT_FALSE(MoveFileReplacing(src, FHome / "nodir/target.txt"));
  EXPECT_EQ(ReadFile(src), "job.txt");
}

TEST_F(FilesTest, MoveFileReplacingKeepsTheTargetWhenTheMoveIsRefused) {
  // The source directory is read-only, so the rename fails although the target
  // directory would allow the target to be deleted.
  fs::permissions(FHome.Path(), fs::perms(0755));
  // The home is opened to others, locked/ becomes read-only and open/ and the target become
  // writable, so the unprivileged user may delete the target but may not remove src from its
  // directory.
  const std::string src = FHome / "locked/job.txt";
  const std::string target = FHome / "open/target.txt";
  ASSERT_TRUE(WriteFile(src, "job"));
  ASSERT_TRUE(WriteFile(target, "keep me"));
  fs::permissions(FHome / "locked", fs::perms(0555));
  fs::permissions(FHome / "open", fs::perms(0777));
  fs::permissions(target, fs::perms(0666));

  ExpectAsUnprivileged([&] { return !MoveFileReplacing(src, target); });
  EXPECT_EQ(ReadFile(target), "keep me");
  EXPECT_EQ(ReadFile(src), "job");
  fs::permissions(FHome / "locked", fs::perms(0755));
}

TEST_F(FilesTest, MoveFileReplacingCrossesFileSystems) {
  // /dev/shm is a separate tmpfs on Linux; the rename there fails with EXDEV.
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm)) GTEST_SKIP() << "no /dev/shm";
  struct stat a {
  }, b{};
  ASSERT_EQ(stat(shm.c_str(), &a), 0);
  // The test home, which is the parent of work/, is compared by device with /dev/shm. The test
  // runs only when they differ, so the move cannot be a plain rename.
  ASSERT_EQ(stat(Dir().substr(0, Dir().rfind('/')).c_str(), &b), 0);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "same file system";

  const TimePoint written = FromLocalTime(2024, 1, 2, 3, 4, 5);
  const std::string src = Put("job.txt", written);
  const std::string target = (shm / ("zevtest-move-" + std::to_string(getpid()))).string();
  ASSERT_TRUE(WriteFile(target, "old"));

  EXPECT_TRUE(MoveFileReplacing(src, target));
  EXPECT_EQ(ReadFile(target), "job.txt");
  EXPECT_FALSE(fs::exists(src));
  // The modification time survives the copy across file systems.
  EXPECT_EQ(FileDateOrPast(target), written);
  for (const auto& e : fs::directory_iterator(shm))  // no temporary copy left behind
    EXPECT_EQ(e.path().filename().string().find(".zevtest-move-"), std::string::npos);
  fs::remove(target);
}

TEST_F(FilesTest, IsFileInUseDetectsLocksHeldElsewhere) {
  const std::string path = Put("mail.eml");
  EXPECT_FALSE(IsFileInUse(path));
  EXPECT_FALSE(IsFileInUse(FHome / "work/missing.eml"));
  EXPECT_FALSE(IsFileInUse(Dir()));

  const int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(IsFileInUse(path));  // merely open: no sharing modes here

  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_TRUE(IsFileInUse(path));
  ASSERT_EQ(flock(fd, LOCK_UN), 0);
  EXPECT_FALSE(IsFileInUse(path));

  // With l_start and l_len left at zero, the open-file-description lock covers the whole file.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
  EXPECT_TRUE(IsFileInUse(path));
  // Closing the only descriptor releases the lock, so the file is free again.
  close(fd);
  EXPECT_FALSE(IsFileInUse(path));
}

TEST_F(FilesTest, IsFileInUseWhenItCannotBeOpenedForWriting) {
  // The home is made traversable so that the unprivileged child can reach the file.
  fs::permissions(FHome.Path(), fs::perms(0755));
  const std::string path = Put("readonly.eml");
  // A read-only file cannot be opened for writing by a non-root user, and IsFileInUse reports that
  // as in use.
  fs::permissions(path, fs::perms(0444));
  ExpectAsUnprivileged([&] { return IsFileInUse(path); });
}

TEST_F(FilesTest, FileDateAndSize) {
  const TimePoint written = FromLocalTime(2023, 6, 1, 8, 0, 0, 250);
  const std::string path = Put("f.txt", written);
  EXPECT_EQ(FileDateOrPast(path), written);
  // The content is the name "f.txt", which is 5 bytes long.
  EXPECT_EQ(FileSize64(path), 5);
  EXPECT_EQ(FileSize64(FHome / "work/missing"), -1);

  SetNow(FromLocalTime(2024, 2, 29, 10, 0, 0));
  // A missing file dates ten years before now; from 29 February 2024 this gives 28 February 2014,
  // since 2014 has no 29 February.
  EXPECT_EQ(FileDateOrPast(FHome / "work/missing"), FromLocalTime(2014, 2, 28, 10, 0, 0));
  SetNow(FromLocalTime(2024, 7, 15, 10, 20, 30, 400));
  // The time of day, down to the millisecond, is kept in the ten-year step back.
  EXPECT_EQ(FileDateOrPast(FHome / "work/missing"), FromLocalTime(2014, 7, 15, 10, 20, 30, 400));
}

}  // namespace
}  // namespace zev
