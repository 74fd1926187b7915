// The attendant's requeueing killed with SIGKILL in the middle of its moves: a
// child process runs the requeue duty over a queue directory full of stale job
// files and is killed at a random moment, again and again. (The attendant runs the
// duty only at every 35th second of the day, so killing the program itself dozens
// of times would take half an hour; the child runs the same code on the same
// directories.) After every kill each job file is whole and in exactly one place,
// and every state file holds its number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/ksLib2.h"
#include "common/zevGlobalConfig.h"
#include "crash/CrashRun.h"
#include "platform/NativePath.h"
#include "support/TempHome.h"
#include "zevsa/WorkQueues.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kJobs = 200;
constexpr int kDefaultKills = 50;

std::string JobName(int i) {
  return "OUT-20240611120000000" + std::to_string(10 + i % 89) + "-" + std::to_string(i) +
         (i % 7 == 0 ? ".pri" : ".txt");
}

// A job file of a few kilobytes, so a copy has a middle to be killed in.
std::string JobText(int i) {
  std::string text = "FN:MAIL\r\nTR:" + std::to_string(i) + "\r\n";
  for (int k = 0; k < 40 + i % 60; ++k) text += "TO:4917" + std::to_string(100000 + k) + "\r\n";
  return text + "MS:job " + std::to_string(i) + " ends here\r\n";
}

void SetAge(const std::string& path, std::chrono::minutes age) {
  const auto t = std::chrono::system_clock::now() - age;
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const timespec times[2] = {{0, UTIME_OMIT}, {ns / 1000000000, ns % 1000000000}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Runs the requeue duty in a child process, pass after pass until its round is
// through. With a kill point, kills it once killNow holds, after a jitter of up to
// half a millisecond, so the kill lands anywhere in the steps of a job. Returns true
// when the kill cut the pass short.
bool RequeueInChild(const TGlobalConfig& config, const std::function<bool()>& killNow,
                    std::mt19937* rng) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    TWorkQueues queues;
    while (queues.RequeueFiles(config)) {
      // the attendant's passes, one after the other
    }
    ::_exit(0);
  }
  int status = 0;
  const auto deadline = Clock::now() + 60s;
  while (killNow && ::waitpid(pid, &status, WNOHANG) == 0) {
    if (killNow() || Clock::now() > deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds((*rng)() % 500));
      ::kill(pid, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(100us);
  }
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status);
}

struct TCase {
  const char* Name;
  bool MonitorElsewhere;  // the monitor directory on another file system
};

void PrintTo(const TCase& c, std::ostream* out) { *out << c.Name; }

class AttendantRequeueCrashTest : public ::testing::TestWithParam<TCase> {
 protected:
  void SetUp() override {
    FConfig = *DefaultGlobalConfig();
    FQueue = NativePath(FConfig.QueuePath);
    FMonitor = NativePath(FConfig.MonitorPath);
    FInvalid = NativePath(FConfig.InvalidPath);
    fs::create_directories(FQueue);
    fs::create_directories(FInvalid);
    if (GetParam().MonitorElsewhere) {
      char tmpl[] = "/dev/shm/zevcrash-XXXXXX";
      if (!::mkdtemp(tmpl)) GTEST_SKIP() << "no /dev/shm";
      FElsewhere = tmpl;
      struct stat there {};
      struct stat here {};
      if (::stat(FElsewhere.c_str(), &there) != 0 || ::stat(FQueue.c_str(), &here) != 0 ||
          there.st_dev == here.st_dev)
        GTEST_SKIP() << "/dev/shm is on the file system of the temporary home";
      fs::create_directory_symlink(FElsewhere, FMonitor);
    } else {
      fs::create_directories(FMonitor);
    }
    for (int i = 0; i < kJobs; ++i)
      ASSERT_TRUE(test::WriteFile(FQueue + "/" + JobName(i), JobText(i)));
  }
  void TearDown() override {
    if (!FElsewhere.empty()) fs::remove_all(FElsewhere);
  }

  // Where each job is, checking that it is whole there; counts what is wrong.
  void Audit() {
    std::map<std::string, int> places;
    for (const std::string* dir : {&FQueue, &FMonitor, &FInvalid})
      for (const std::string& name : test::EntriesOf(*dir)) {
        if (name[0] == '.' || EndsWithCI(name, ".q")) continue;
        ++places[name];
        const int i = std::stoi(name.substr(name.rfind('-') + 1));
        if (name != JobName(i) || test::ReadFile(*dir + "/" + name) != JobText(i)) ++FPartial;
      }
    for (int i = 0; i < kJobs; ++i) {
      const int n = places[JobName(i)];
      FLost += n == 0 ? 1 : 0;
      FTwoPlaces += n > 1 ? 1 : 0;
    }
    for (const std::string& name : test::EntriesOf(FQueue)) {
      if (name[0] == '.' || !EndsWithCI(name, ".q")) continue;
      const std::string text = test::ReadFile(FQueue + "/" + name);
      if (text.empty() || text.find_first_not_of("0123456789") != text.size() - 2) ++FBadState;
    }
  }

  // The sending service parks the jobs again: what went out comes back to the
  // queue as stale, jobs sent to the invalid directory as new ones. A job found in
  // two places keeps its queue copy.
  void Refill() {
    for (const std::string* dir : {&FMonitor, &FInvalid})
      for (const std::string& name : test::EntriesOf(*dir)) {
        if (name[0] == '.') continue;
        const std::string from = *dir + "/" + name, to = FQueue + "/" + name;
        if (!fs::exists(to)) fs::copy_file(from, to);
        fs::remove(from);
        if (dir == &FInvalid) fs::remove(fs::path(to).replace_extension(".q"));
      }
    for (const std::string& name : test::EntriesOf(FQueue))
      if (name[0] != '.' && !EndsWithCI(name, ".q")) SetAge(FQueue + "/" + name, 10min);
  }

  // The jobs out of the queue so far.
  size_t Moved() const {
    size_t n = 0;
    for (const std::string* dir : {&FMonitor, &FInvalid})
      for (const std::string& name : test::EntriesOf(*dir)) n += name[0] == '.' ? 0 : 1;
    return n;
  }
  size_t StateFiles() const {
    size_t n = 0;
    for (const std::string& name : test::EntriesOf(FQueue)) n += EndsWithCI(name, ".q") ? 1 : 0;
    return n;
  }
  // Hidden files: temporary files of writes and copies a kill cut short.
  int Hidden(const std::string& dir) const {
    int n = 0;
    for (const std::string& name : test::EntriesOf(dir)) n += name[0] == '.' ? 1 : 0;
    return n;
  }

  test::TempHome FHome;
  TGlobalConfig FConfig;
  std::string FQueue, FMonitor, FInvalid, FElsewhere;
  int FLost = 0, FTwoPlaces = 0, FPartial = 0, FBadState = 0;
};

TEST_P(AttendantRequeueCrashTest, KilledMidMoveNoJobIsLostSplitOrDoubled) {
  const uint32_t seed = test::CrashSeed("AttendantRequeueCrashTest");
  const int kills = static_cast<int>(test::EnvNumber("ZEV_CRASH_KILLS", kDefaultKills));
  std::mt19937 rng(seed);

  // A run left to its end: every job goes out.
  Refill();
  const auto begin = Clock::now();
  ASSERT_FALSE(RequeueInChild(FConfig, nullptr, &rng));
  const auto whole = Clock::now() - begin;
  Audit();
  ASSERT_EQ(test::EntriesOf(FMonitor).size(), static_cast<size_t>(kJobs));

  // Then killed when a random share of the jobs has gone out.
  int cut = 0;
  for (int k = 0; k < kills; ++k) {
    Refill();
    const size_t share = rng() % kJobs;
    cut += RequeueInChild(
               FConfig, [&] { return Moved() >= share; }, &rng)
               ? 1
               : 0;
    Audit();
  }
  // The clean-up of old state files, a minute later, takes the writes a kill cut
  // short and leaves the state files whole.
  const int leftovers = Hidden(FQueue);
  for (const std::string& name : test::EntriesOf(FQueue))
    if (name[0] == '.') SetAge(FQueue + "/" + name, 2min);
  const size_t stateFiles = StateFiles();
  TWorkQueues().RemoveOldStateFiles(FConfig);
  std::printf(
      "[AttendantRequeueCrashTest] %s: %d jobs, a whole pass %.0f ms, kills %d (%d cut a "
      "pass short), lost %d, in two places %d, partial %d, state files without number %d, "
      "hidden leftovers: queue %d (%d after the clean-up), monitor %d\n",
      GetParam().Name, kJobs, std::chrono::duration<double, std::milli>(whole).count(), kills, cut,
      FLost, FTwoPlaces, FPartial, FBadState, leftovers, Hidden(FQueue), Hidden(FMonitor));
  EXPECT_EQ(Hidden(FQueue), 0);
  EXPECT_EQ(StateFiles(), stateFiles);
  EXPECT_EQ(FLost, 0);
  EXPECT_EQ(FPartial, 0);
  EXPECT_EQ(FBadState, 0);
  EXPECT_GT(cut, kills / 2) << "the kills came too late to land in the moves";
  // A rename moves a job in one step; across file systems a move is a copy and a
  // delete, and a kill between them leaves the job in both (sent twice, never lost).
  if (!GetParam().MonitorElsewhere) {
    EXPECT_EQ(FTwoPlaces, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Requeue, AttendantRequeueCrashTest,
                         ::testing::Values(TCase{"same file system", false},
                                           TCase{"monitor on another file system", true}),
                         [](const auto& info) {
                           return info.param.MonitorElsewhere ? "MonitorElsewhere"
                                                              : "SameFileSystem";
                         });

}  // namespace
}  // namespace zev
