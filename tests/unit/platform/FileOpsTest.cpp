// The file operations behind the hand-off, under the power-loss layer of the
// tests: what the layer keeps of each kind of change (the tests of the hand-off
// rely on it), and the atomic writer, which must leave the old file or the whole
// new one wherever the power goes.
#include "platform/FileOps.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/AtomicFile.h"
#include "support/FaultInjectionFileOps.h"
#include "support/TempHome.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::optional<std::string>>;  // name -> content, nullopt: none

class FileOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"a", "b"}) fs::create_directories(FHome / dir);
  }
  std::string At(const std::string& name) const { return FHome / name; }
  std::optional<std::string> Content(const std::string& name) const {
    if (!fs::exists(At(name))) return std::nullopt;
    return test::ReadFile(At(name));
  }
  // Creates name and writes bytes to it; the descriptor stays open.
  int Create(TFileOps& ops, const std::string& name, const std::string& bytes) {
    const int fd = ops.Open(At(name), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << name;
    EXPECT_EQ(ops.Write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return fd;
  }

  test::TempHome FHome;
};

TEST_F(FileOpsTest, PowerLossKeepsWhatWasSyncedAndUndoesTheRest) {
  const struct {
    const char* Name;
    std::function<void(TFileOps&)> Steps;
    Tree After;
  } cases[] = {
      {"nothing synced",
       [this](TFileOps& ops) { ops.Close(Create(ops, "a/x", "data")); },
       {{"a/x", std::nullopt}}},
      {"file synced, its directory not",
       [this](TFileOps& ops) {
         const int fd = Create(ops, "a/x", "data");
         ops.Sync(fd);
         ops.Close(fd);
       },
       {{"a/x", std::nullopt}}},
      {"directory synced, the file not",
       [this](TFileOps& ops) {
         ops.Close(Create(ops, "a/x", "data"));
         ops.SyncDirectory(At("a"));
       },
       {{"a/x", ""}}},
      {"both synced, then more written",
       [this](TFileOps& ops) {
         const int fd = Create(ops, "a/x", "data");
         ops.Sync(fd);
         ops.Write(fd, "more", 4);
         ops.Close(fd);
         ops.SyncDirectory(At("a/"));
       },
       {{"a/x", "data"}}},
      {"rename, not synced",
       [this](TFileOps& ops) { ops.Rename(At("a/old"), At("a/new"), true); },
       {{"a/old", "old"}, {"a/new", std::nullopt}}},
      {"rename into another directory, both synced",
       [this](TFileOps& ops) {
         ops.Rename(At("a/old"), At("b/old"), true);
         ops.SyncDirectory(At("b"));
         ops.SyncDirectory(At("a"));
       },
       {{"a/old", std::nullopt}, {"b/old", "old"}}},
      // Each directory on its own: the name is in both until the source is synced.
      {"rename into another directory, only the target synced",
       [this](TFileOps& ops) {
         ops.Rename(At("a/old"), At("b/new"), true);
         ops.SyncDirectory(At("b"));
       },
       {{"a/old", "old"}, {"b/new", "old"}}},
      {"rename into another directory, only the source synced",
       [this](TFileOps& ops) {
         ops.Rename(At("a/old"), At("b/new"), true);
         ops.SyncDirectory(At("a"));
       },
       {{"a/old", std::nullopt}, {"b/new", std::nullopt}}},
      {"unlink, not synced",
       [this](TFileOps& ops) { ops.Unlink(At("a/old")); },
       {{"a/old", "old"}}},
      {"unlink, synced",
       [this](TFileOps& ops) {
         ops.Unlink(At("a/old"));
         ops.SyncDirectory(At("a"));
       },
       {{"a/old", std::nullopt}}},
  };
  for (const auto& c : cases) {
    fs::remove_all(At("a"));
    fs::remove_all(At("b"));
    SetUp();
    ASSERT_TRUE(test::WriteFile(At("a/old"), "old"));
    test::FaultInjectionFileOps ops;
    ASSERT_EQ(&CurrentFileOps(), &ops);
    c.Steps(CurrentFileOps());
    ops.DropUnsyncedData();
    for (const auto& [name, content] : c.After)
      EXPECT_EQ(Content(name), content) << c.Name << ": " << name;
  }
  EXPECT_NE(dynamic_cast<TPosixFileOps*>(&CurrentFileOps()), nullptr);  // the scope ended
}

TEST_F(FileOpsTest, AnOperationAfterTheCutFailsAndChangesNothing) {
  test::FaultInjectionFileOps ops;
  ops.CutAfter(1);
  const int fd = ops.Open(At("a/x"), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_EQ(ops.Write(fd, "data", 4), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(ops.Rename(At("a/old"), At("a/new"), true), -1);
  EXPECT_EQ(ops.Close(fd), -1);
  EXPECT_EQ(ops.Operations(), 4);
  EXPECT_EQ(Content("a/x"), "");
  EXPECT_EQ(Content("a/new"), std::nullopt);
}

TEST_F(FileOpsTest, AtomicWriteLeavesTheOldFileOrTheWholeNewOne) {
  for (const bool besideTarget : {true, false}) {
    TAtomicWrite how;
    if (!besideTarget) how.TempDir = At("b");
    int64_t operations = 0;
    for (int64_t cut = 0; cut == 0 || cut <= operations; ++cut) {
      ASSERT_TRUE(test::WriteFile(At("a/f"), "old"));
      test::FaultInjectionFileOps ops;
      if (cut > 0) ops.CutAfter(cut);
      const bool written = WriteFileAtomic(At("a/f"), "new content", how).ok();
      if (cut == 0) operations = ops.Operations();
      ops.DropUnsyncedData();
      const auto after = Content("a/f");
      EXPECT_TRUE(after == "old" || after == "new content") << cut << ": " << after.value_or("-");
      // Reported written: then it survives.
      if (written) {
        EXPECT_EQ(after, "new content") << cut;
      }
    }
    EXPECT_EQ(operations, 6);  // open, write, sync, close, rename, sync directory
  }
}

// A batch over two directories: f1 replaces an old file, f2 and f3 are new.
constexpr const char* kBatchNames[] = {"a/f1", "a/f2", "b/f3"};

TEST_F(FileOpsTest, BatchKeepsEachFileOldOrWholeWhereverThePowerGoes) {
  fs::create_directories(FHome / "tmp");
  TAtomicWrite how;
  how.TempDir = At("tmp");
  int64_t operations = 0;
  for (int64_t cut = 0; cut == 0 || cut <= operations; ++cut) {
    fs::remove_all(FHome / "a");
    fs::remove_all(FHome / "b");
    SetUp();
    ASSERT_TRUE(test::WriteFile(At("a/f1"), "old"));
    test::FaultInjectionFileOps ops;
    if (cut > 0) ops.CutAfter(cut);
    bool committed = false;
    {
      TAtomicBatch batch;
      bool added = true;
      for (const char* name : kBatchNames)
        added = added && batch.Add(At(name), std::string("new ") + name, how).ok();
      committed = added && batch.Commit().First().ok();
    }
    if (cut == 0) operations = ops.Operations();
    ops.DropUnsyncedData();
    for (const char* name : kBatchNames) {
      const auto after = Content(name);
      const std::string before = std::string(name) == "a/f1" ? "old" : "-";
      EXPECT_TRUE(after.value_or("-") == before || after == std::string("new ") + name)
          << "cut " << cut << ", " << name << ": " << after.value_or("-");
      // Reported handed over: then every file of the batch survives.
      if (committed) {
        EXPECT_EQ(after, std::string("new ") + name) << "cut " << cut;
      }
    }
  }
  // Three files of open and write; three syncs, closes and renames; two directories.
  EXPECT_EQ(operations, 3 * 2 + 3 * 3 + 2);
}

TEST_F(FileOpsTest, BatchRefusesOnlyTheFailingGroupAndLeavesNothingBehind) {
  fs::create_directories(FHome / "tmp");
  TAtomicWrite how;
  how.TempDir = At("tmp");
  const auto tmpEntries = [this] {
    return std::distance(fs::directory_iterator(FHome / "tmp"), fs::directory_iterator{});
  };
  {  // one mail's second file finds its name taken: what of it was renamed stays
     // (it may have been taken), the rest waits for the caller; the other mail's
     // file is handed over all the same
    ASSERT_TRUE(test::WriteFile(At("a/f2"), "someone else's"));
    TAtomicBatch batch;
    TAtomicWrite keep = how;
    keep.Replace = false;
    ASSERT_TRUE(batch.Add(At("a/f1"), "one", how).ok());
    ASSERT_TRUE(batch.Add(At("a/f2"), "two", keep).ok());
    batch.EndGroup("first");
    ASSERT_TRUE(batch.Add(At("b/f3"), "three", how).ok());
    const auto result = batch.Commit();
    ASSERT_TRUE(result.Batch.ok());
    ASSERT_EQ(result.Groups.size(), 2u);
    EXPECT_EQ(result.Groups[0].Result.Errno(), EEXIST) << result.Groups[0].Result.message();
    EXPECT_EQ(result.Groups[0].HandedOver, 1u);
    EXPECT_TRUE(result.Groups[1].Result.ok());
    EXPECT_EQ(Content("a/f1"), "one");
    EXPECT_EQ(Content("a/f2"), "someone else's");
    EXPECT_EQ(Content("b/f3"), "three");
    EXPECT_EQ(batch.Size(), 1u);
    batch.DiscardFrom(0);
    EXPECT_EQ(tmpEntries(), 0);
  }
  {  // a mail whose target folder is missing is refused before the intent is
     // recorded: the intent names only the others, which are handed over
    TAtomicBatch batch;
    ASSERT_TRUE(batch.Add(At("gone/h1"), "lost", how).ok());
    batch.EndGroup("no folder");
    ASSERT_TRUE(batch.Add(At("a/h2"), "kept", how).ok());
    batch.EndGroup("folder");
    std::vector<std::string> recorded;
    const auto result = batch.Commit([&](const std::vector<TAtomicBatch::TPlannedGroup>& plan) {
      for (const auto& g : plan) recorded.push_back(g.Tag);
      return Status::Ok();
    });
    ASSERT_EQ(result.Groups.size(), 2u);
    EXPECT_EQ(result.Groups[0].Result.Errno(), ENOENT);
    EXPECT_EQ(result.Groups[0].HandedOver, 0u);
    EXPECT_TRUE(result.Groups[1].Result.ok());
    EXPECT_EQ(recorded, std::vector<std::string>{"folder"});
    EXPECT_EQ(Content("a/h2"), "kept");
    EXPECT_EQ(batch.Size(), 0u);
    EXPECT_EQ(tmpEntries(), 0);
  }
  {  // an intent that cannot be recorded stops the commit before any rename
    TAtomicBatch batch;
    ASSERT_TRUE(batch.Add(At("a/i1"), "one", how).ok());
    const auto result = batch.Commit(
        [](const std::vector<TAtomicBatch::TPlannedGroup>&) { return Status::Error("full"); });
    EXPECT_FALSE(result.Batch.ok());
    EXPECT_EQ(Content("a/i1"), std::nullopt);
    EXPECT_EQ(tmpEntries(), 0);
  }
  {  // taken back in part, then dropped whole
    TAtomicBatch batch;
    ASSERT_TRUE(batch.Add(At("a/g1"), "one", how).ok());
    ASSERT_TRUE(batch.Add(At("a/g2"), "two", how).ok());
    batch.DiscardFrom(1);
    EXPECT_EQ(batch.Size(), 1u);
    EXPECT_EQ(tmpEntries(), 1);
    EXPECT_EQ(Content("a/g1"), std::nullopt);  // nothing shows before the commit
  }
  EXPECT_EQ(tmpEntries(), 0);
  EXPECT_EQ(Content("a/g1"), std::nullopt);
}

TEST_F(FileOpsTest, BatchOfMoreFilesThanItKeepsOpenHandsAllOver) {
  TAtomicBatch batch;
  for (int i = 0; i < 150; ++i)
    ASSERT_TRUE(batch.Add(At("a/f" + std::to_string(i)), std::to_string(i)).ok());
  ASSERT_TRUE(batch.Commit().First().ok());
  for (int i = 0; i < 150; ++i) EXPECT_EQ(Content("a/f" + std::to_string(i)), std::to_string(i));
}

// The system's file operations, but the first directory sync waits until it is
// released; each sync is numbered as it begins, and the later ones may be made to
// fail.
class THeldDirectorySync final : public TPosixFileOps {
 public:
  int SyncDirectory(const std::string& dir) override {
    std::unique_lock lock(FMutex);
    const int number = ++Began;
    FChanged.notify_all();
    if (number == 1) FChanged.wait(lock, [this] { return FReleased; });
    if (Fail && number > 1) {
      errno = EIO;
      return -1;
    }
    lock.unlock();
    return TPosixFileOps::SyncDirectory(dir);
  }
  void WaitUntilBegun(int n) {
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [&] { return Began >= n; });
  }
  void Release() {
    std::lock_guard lock(FMutex);
    FReleased = true;
    FChanged.notify_all();
  }
  int BeganSoFar() {
    std::lock_guard lock(FMutex);
    return Began;
  }

  std::atomic<bool> Fail{false};
  int Began = 0;

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FReleased = false;
};

// Threads that sync a directory while a sync is under way must not rely on it (their
// renames may be newer): they share the next one instead of each running its own.
TEST_F(FileOpsTest, DirectorySyncsAskedForTogetherAreSharedButNeverOlderThanTheAsking) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "the shared sync fails" : "the shared sync works");
    THeldDirectorySync ops;
    TScopedFileOps scope(ops);
    const std::string dir = At(fail ? "b" : "a");
    std::thread first([&] { EXPECT_TRUE(SyncDirectory(dir).ok()); });
    ops.WaitUntilBegun(1);
    ops.Fail = fail;
    std::vector<std::thread> later;
    std::atomic<int> returned{0};
    for (int i = 0; i < 4; ++i)
      later.emplace_back([&] {
        const Status s = SyncDirectory(dir);
        EXPECT_EQ(s.ok(), !fail);
        if (fail) {
          EXPECT_EQ(s.Errno(), EIO);
        }
        ++returned;
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // all four are waiting
    EXPECT_EQ(returned, 0) << "a caller relied on the sync that began before it asked";
    ops.Release();
    first.join();
    for (auto& t : later) t.join();
    EXPECT_EQ(ops.BeganSoFar(), 2) << "the four later callers share one sync";
  }
}

}  // namespace
}  // namespace zev
