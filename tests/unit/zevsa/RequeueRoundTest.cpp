// The requeueing spread over passes: a budget per pass, the stop request between
// two jobs, and a full disk that cannot take a job's state file - the job then
// stays queued rather than going back with its return uncounted.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/ksLib2.h"
#include "platform/FileOps.h"
#include "platform/NativePath.h"
#include "support/TempHome.h"
#include "support/TestDoubles.h"
#include "support/TestLog.h"
#include "zevsa/WorkQueues.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const TimePoint kNow = FromLocalTime(2024, 5, 30, 12, 0, 0);

// The system's file operations, but the disk has no room for a state file: its
// temporary file is made, its bytes are refused (ENOSPC), as on a full disk.
class NoRoomForStateFiles final : public TPosixFileOps {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override {
    const int fd = TPosixFileOps::Open(path, flags, mode);
    const std::string name = fs::path(path).filename();
    if (fd >= 0 && name.find(".q.") != std::string::npos && name.ends_with(".part")) {
      std::lock_guard lock(FMutex);
      FStateFiles.insert(fd);
    }
    return fd;
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    {
      std::lock_guard lock(FMutex);
      if (FStateFiles.count(fd) != 0) {
        errno = ENOSPC;
        return -1;
      }
    }
    return TPosixFileOps::Write(fd, data, size);
  }
  int Close(int fd) override {
    {
      std::lock_guard lock(FMutex);
      FStateFiles.erase(fd);
    }
    return TPosixFileOps::Close(fd);
  }

 private:
  std::mutex FMutex;
  std::set<int> FStateFiles;
  TScopedFileOps FScope{*this};
};

class RequeueRoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string* dir : {&FConfig.QueuePath, &FConfig.MonitorPath, &FConfig.InvalidPath})
      fs::create_directories(NativePath(*dir));
  }
  std::string In(const std::string& configuredDir, const std::string& name) const {
    return NativePath(configuredDir) + "/" + name;
  }
  // A job file in the queue directory, ten minutes old: stale.
  void Park(const std::string& name) {
    const std::string path = In(FConfig.QueuePath, name);
    ASSERT_TRUE(test::WriteFile(path, "FN:MAIL\r\n"));
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>((kNow - 10min).time_since_epoch())
            .count();
    const timespec times[2] = {{0, UTIME_OMIT}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  // Where the job is: "queue", "monitor", "invalid" (or several, joined).
  std::string Place(const std::string& name) const {
    std::string places;
    for (const auto& [label, dir] : {std::pair{"queue", &TGlobalConfig::QueuePath},
                                     std::pair{"monitor", &TGlobalConfig::MonitorPath},
                                     std::pair{"invalid", &TGlobalConfig::InvalidPath}})
      if (fs::exists(In(FConfig.*dir, name)))
        places += places.empty() ? label : std::string("+") + label;
    return places;
  }
  std::optional<std::string> State(const std::string& base) const {
    const std::string path = In(FConfig.QueuePath, base + ".q");
    if (!fs::exists(path)) return std::nullopt;
    return test::ReadFile(path);
  }
  int LogCount(const std::string& part) const {
    std::istringstream in(test::ReadFile(FLog->Log.FileName()));
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
    return n;
  }

  test::TempHome FHome;
  test::ManualClock FClock{kNow};
  std::unique_ptr<test::TestLog> FLog = test::OpenTestLog();
  TGlobalConfig FConfig = *DefaultGlobalConfig();
};

// With no budget a pass takes up one job, from the one list of the round; a stop
// request ends a pass before its next job. The round is through when the pass says
// nothing is left.
TEST_F(RequeueRoundTest, EachPassTakesWhatItsBudgetAllowsAndTheNextGoesOn) {
  TWorkQueues queues(0ms);
  const std::vector<std::string> jobs = {"OUT-1.txt", "OUT-2.txt", "OUT-3.pri"};
  for (const std::string& job : jobs) Park(job);
  auto out = [&] {
    int n = 0;
    for (const std::string& job : jobs) n += Place(job) == "monitor";
    return n;
  };
  EXPECT_TRUE(queues.RequeueFiles(FConfig));
  EXPECT_EQ(out(), 1);
  EXPECT_EQ(Place("OUT-1.txt"), "monitor");  // .txt before .pri, by name
  EXPECT_TRUE(queues.RequeueFiles(FConfig, [] { return true; }));
  EXPECT_EQ(out(), 1);
  EXPECT_TRUE(queues.RequeueFiles(FConfig));
  EXPECT_EQ(out(), 2);
  Park("OUT-0.txt");  // parked after the list was made: the next round's
  EXPECT_FALSE(queues.RequeueFiles(FConfig));
  EXPECT_EQ(out(), 3);
  EXPECT_EQ(Place("OUT-0.txt"), "queue");
  EXPECT_FALSE(queues.RequeueFiles(FConfig));
  EXPECT_EQ(Place("OUT-0.txt"), "monitor");
}

// A job the communication service took away or parked again while the round went on
// is left alone: its turn checks that it is still there and still stale.
TEST_F(RequeueRoundTest, AJobChangedSinceTheListIsLeftAlone) {
  TWorkQueues queues(0ms);
  for (const char* job : {"OUT-1.txt", "OUT-2.txt", "OUT-3.txt"}) Park(job);
  EXPECT_TRUE(queues.RequeueFiles(FConfig));
  fs::remove(In(FConfig.QueuePath, "OUT-2.txt"));
  ASSERT_TRUE(test::WriteFile(In(FConfig.QueuePath, "OUT-3.txt"), "FN:MAIL\r\n"));
  FClock.Set(FileDateOrPast(In(FConfig.QueuePath, "OUT-3.txt")));  // parked just now
  EXPECT_TRUE(queues.RequeueFiles(FConfig));
  EXPECT_FALSE(queues.RequeueFiles(FConfig));
  EXPECT_EQ(Place("OUT-2.txt"), "");
  EXPECT_EQ(State("OUT-2"), std::nullopt);
  EXPECT_EQ(Place("OUT-3.txt"), "queue");
  EXPECT_EQ(State("OUT-3"), std::nullopt);
}

// On a full disk a return cannot be counted: the job stays queued (undated, so the
// next round tries again) and the round names it. A job whose returns are used up
// goes to the invalid directory all the same. Once the disk has room, the returns
// are counted again and their limit holds.
TEST_F(RequeueRoundTest, FullDiskKeepsAJobQueuedUntilItsReturnCanBeCounted) {
  const struct {
    const char* Name;
    std::optional<std::string> StateBefore;
    const char* PlaceWhileFull;
  } cases[] = {
      {"first return", std::nullopt, "queue"},
      {"sixth return", "4\r\n", "queue"},
      {"returns used up", "5\r\n", "invalid"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string base = "OUT-" + std::to_string(++n);
    const std::string job = base + ".txt";
    if (c.StateBefore) {
      ASSERT_TRUE(test::WriteFile(In(FConfig.QueuePath, base + ".q"), *c.StateBefore));
    }
    Park(job);
    TWorkQueues queues;
    {
      NoRoomForStateFiles full;
      for (int round = 0; round < 3; ++round) {
        while (queues.RequeueFiles(FConfig)) {
        }
        FClock.Advance(35s);
      }
    }
    EXPECT_EQ(Place(job), c.PlaceWhileFull);
    if (std::string(c.PlaceWhileFull) == "queue") {
      EXPECT_EQ(State(base), c.StateBefore);
      EXPECT_EQ(LogCount("stay queued, their returns could not be counted: " +
                         In(FConfig.QueuePath, job)),
                3);
      while (queues.RequeueFiles(FConfig)) {
      }
      EXPECT_EQ(Place(job), "monitor");
    }
  }
  // The job of the sixth return went back once the disk had room; the next take-up
  // is the seventh: on to the invalid directory.
  fs::rename(In(FConfig.MonitorPath, "OUT-2.txt"), In(FConfig.QueuePath, "OUT-2.txt"));
  FClock.Advance(10min);
  TWorkQueues queues;
  while (queues.RequeueFiles(FConfig)) {
  }
  EXPECT_EQ(Place("OUT-2.txt"), "invalid");
}

}  // namespace
}  // namespace zev
