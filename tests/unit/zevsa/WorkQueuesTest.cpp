/*
 * Tests the work-queue attendant in three parts: counting the configured queue directories and
 * logging a summary, requeueing parked job files from the queue directory to the monitor or
 * invalid directory by way of a per-base-name state file, and cleaning up old state files and
 * unfinished state writes. Each test runs in a temporary home with a manual clock set to kNow and
 * a test log. SetUp opens the log and creates the queue, monitor and invalid directories. Helpers
 * park dated job files, read state files back and strip stamps from log lines. Requeueing is
 * driven in rounds that call RequeueFiles until it returns false.
 */
#include "zevsa/WorkQueues.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>

#include "common/ServiceLog.h"
#include "platform/NativePath.h"
#include "support/TempHome.h"
#include "support/TestDoubles.h"
#include "support/TestLog.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The fixed moment the fixture's clock shows; parked job ages count back from it, and a job left
// in the queue is expected to carry exactly this date.
const TimePoint kNow = FromLocalTime(2024, 5, 30, 12, 0, 0);

// Sets only the modification time, since the access time's entry is UTIME_OMIT. The nanosecond
// count is split into seconds and remainder, so 1500000000 ns gives {1, 500000000}. A failed
// ASSERT here returns from this helper only, not from the test.
void SetModified(const std::string& path, TimePoint t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  const timespec times[2] = {{0, UTIME_OMIT}, {ns / 1000000000, ns % 1000000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Reads the modification time at nanosecond precision so it can be compared exactly with kNow. If
// stat fails, the zeroed struct yields the epoch after the failure is reported.
TimePoint Modified(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  using namespace std::chrono;
  return TimePoint{duration_cast<TimePoint::duration>(seconds{st.st_mtim.tv_sec} +
                                                      nanoseconds{st.st_mtim.tv_nsec})};
}

// Sets the immutable flag, which stops even root from renaming the file or
// changing its dates; cleared again when the guard ends.
class TImmutable {
 public:
  // FOn records whether setting the flag worked, so the destructor clears it only in that case.
  explicit TImmutable(const std::string& path) : FPath(path) { FOn = Set(true); }
  ~TImmutable() {
    if (FOn) Set(false);
  }
  bool On() const { return FOn; }

 private:
  // Reads the inode flags and writes them back with only the immutable bit changed, so other flags
  // stay as they were. It returns false if the file cannot be opened or either ioctl fails;
  // changing this flag needs the privilege the kernel requires for it.
  bool Set(bool on) {
    const int fd = ::open(FPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }
  std::string FPath;
  bool FOn = false;
};

class WorkQueuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The traces directory must exist before OpenLog can create its file there.
    fs::create_directories(NativePath(FLog.Config.Current().TracesPath));
    ASSERT_TRUE(OpenLog());
    for (const std::string* dir : {&FConfig.QueuePath, &FConfig.MonitorPath, &FConfig.InvalidPath})
      fs::create_directories(NativePath(*dir));
  }
  // With no name, the result is the queue directory followed by a trailing "/".
  std::string Queue(const std::string& name = "") const {
    return NativePath(FConfig.QueuePath) + "/" + name;
  }
  std::string Monitor(const std::string& name) const {
    return NativePath(FConfig.MonitorPath) + "/" + name;
  }
  std::string Invalid(const std::string& name) const {
    return NativePath(FConfig.InvalidPath) + "/" + name;
  }
  // A job file in the queue directory, last written age before now.
  std::string Park(const std::string& name, std::chrono::nanoseconds age = 10min) {
    // The default age of 10 minutes is past the six-minute threshold tested below, so a job parked
    // with it is taken in the next round.
    const std::string path = Queue(name);
    EXPECT_TRUE(test::WriteFile(path, "FN:MAIL\r\n"));
    SetModified(path, kNow - age);
    return path;
  }
  // Content of the state file of a job in the queue directory; nullopt when none.
  std::optional<std::string> State(const std::string& base) const {
    // The state file is named after the base name with ".q", so OUT-1.txt and OUT-1.pri share
    // OUT-1.q.
    const std::string path = Queue(base + ".q");
    if (!fs::exists(path)) return std::nullopt;
    return test::ReadFile(path);
  }
  // The messages of the log so far, without their stamps.
  Strings LogMessages() const {
    Strings out;
    // Each line loses its first 24 characters (the stamp) and its last character. Lines shorter
    // than 25 characters would make substr throw.
    std::istringstream in(test::ReadFile(FLog.Log.FileName()));
    std::string line;
    while (std::getline(in, line)) out.push_back(line.substr(24, line.size() - 25));
    return out;
  }
  // One round of the requeueing: its passes until the list is through.
  void RequeueRound(const TGlobalConfig& config) {
    // RequeueFiles returns true while the listed files are not yet through; the loop has no body,
    // because the call does all the work.
    while (FQueues.RequeueFiles(config)) {
    }
  }
  Strings LogMessagesStartingWith(const std::string& prefix) const {
    Strings out;
    // rfind with position 0 only matches the prefix at the start of the message.
    for (const std::string& m : LogMessages())
      if (m.rfind(prefix, 0) == 0) out.push_back(m);
    return out;
  }

  // Members are built in this order, so the temporary home and the clock exist before the log and
  // the default configuration are made.
  test::TempHome FHome;
  test::ManualClock FClock{kNow};
  test::TestLog FLog;
  TGlobalConfig FConfig = *DefaultGlobalConfig();
  TWorkQueues FQueues;
};

// --- Counting ---

TEST_F(WorkQueuesTest, CountsEachQueueIntoItsPlaceAndTheSummary) {
  // A pointer to a TGlobalConfig member lets one loop visit each configured directory.
  struct Case {
    std::string TGlobalConfig::*Directory;
    Strings Files;  // a trailing "/" makes a directory
    int Expected;
  };
  // In the order of TQueueCounts. The drop directory counts ".eml" only; hidden
  // names and directories count nowhere; a missing directory counts 0.
  const Case cases[] = {
      {&TGlobalConfig::SmtpMailDropPath, {"a.eml", "b.EML", "c.tmp", ".d.eml", "e.eml/"}, 2},
      {&TGlobalConfig::MonitorPath, {"OUT-1.txt", "OUT-2.pri", "x"}, 3},
      {&TGlobalConfig::InputPath, {}, 0},
      {&TGlobalConfig::MailmonPath, {"m.txt"}, 1},
      {&TGlobalConfig::WebmonPath, {"sub/"}, 0},
      {&TGlobalConfig::TnmonPath, {"t1", "t2"}, 2},
      {&TGlobalConfig::apimonPath, {"a.txt"}, 1},
      {&TGlobalConfig::dbmonPath, {"d1", "d2", "d3", "d4"}, 4},
      {&TGlobalConfig::ModemPath, {".hidden"}, 0},
      {&TGlobalConfig::QueuePath, {"OUT-3.txt", "OUT-3.q"}, 2},
  };
  TQueueCounts expected{};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string dir = NativePath(FConfig.*cases[i].Directory);
    for (const std::string& f : cases[i].Files) {
      if (f.back() == '/')
        fs::create_directories(dir + "/" + f);
      else
        ASSERT_TRUE(test::WriteFile(dir + "/" + f, "x"));
    }
    // expected is filled by case index, so the cases must stay in the order of TQueueCounts.
    expected[i] = cases[i].Expected;
  }
  // Removed after the loop so the input directory is missing, which must count 0 without failing
  // the count.
  fs::remove_all(NativePath(FConfig.InputPath));

  EXPECT_EQ(FQueues.CountQueues(FConfig), expected);
  // Counts() must keep what the last CountQueues returned.
  EXPECT_EQ(FQueues.Counts(), expected);
  // The letters follow TQueueCounts order. For example, PQ:2 comes from a.eml and b.EML; c.tmp,
  // .d.eml and the e.eml directory do not count.
  EXPECT_EQ(LogMessagesStartingWith("Queues: "),
            Strings{"Queues: PQ:2;SQ:3;IQ:0;MQ:1;WQ:0;TQ:2;AQ:1;DQ:4;OQ:0;QQ:2"});
}

TEST_F(WorkQueuesTest, SummaryIsLoggedOncePerChangeAndAgainAfterReset) {
  const std::string zero = "Queues: PQ:0;SQ:0;IQ:0;MQ:0;WQ:0;TQ:0;AQ:0;DQ:0;OQ:0;QQ:0";
  const std::string one = "Queues: PQ:0;SQ:1;IQ:0;MQ:0;WQ:0;TQ:0;AQ:0;DQ:0;OQ:0;QQ:0";
  // The summary is logged only when the counts differ from the last logged ones. The first count
  // logs zeros, the repeat stays silent, and the monitor file raises SQ to 1 once.
  FQueues.CountQueues(FConfig);  // the first count after start-up, all zero
  FQueues.CountQueues(FConfig);
  ASSERT_TRUE(test::WriteFile(Monitor("OUT-1.txt"), "x"));
  FQueues.CountQueues(FConfig);
  FQueues.CountQueues(FConfig);
  EXPECT_EQ(LogMessagesStartingWith("Queues: "), (Strings{zero, one}));

  // Reset clears the counts, so the next count differs from them and logs the unchanged summary
  // again.
  FQueues.Reset();
  EXPECT_EQ(FQueues.Counts(), TQueueCounts{});
  FQueues.CountQueues(FConfig);
  EXPECT_EQ(LogMessagesStartingWith("Queues: "), (Strings{zero, one, one}));
}

// --- Requeueing ---

TEST_F(WorkQueuesTest, TxtJobsGoBackBeforePriJobsAndOneBaseNameSharesAState) {
  // OUT-1.TXT counts as a .txt job despite its upper-case extension.
  for (const char* name : {"OUT-1.pri", "OUT-9.txt", "OUT-2.pri", "OUT-1.TXT"}) Park(name);
  RequeueRound(FConfig);

  Strings moved;
  for (const std::string& m : LogMessagesStartingWith("Move queued service file: "))
    moved.push_back(fs::path(m.substr(m.find(" to: ") + 5)).filename());
  ASSERT_EQ(moved.size(), 4u);
  // Only the order between groups is checked: the first two moves are .txt jobs and the last two
  // .pri jobs. Sorting each half removes their order within a group.
  std::sort(moved.begin(), moved.begin() + 2);
  std::sort(moved.begin() + 2, moved.end());
  EXPECT_EQ(moved, (Strings{"OUT-1.TXT", "OUT-9.txt", "OUT-1.pri", "OUT-2.pri"}));
  for (const std::string& name : moved) EXPECT_TRUE(fs::exists(Monitor(name))) << name;
  // OUT-1 gets state 0 when taken as .TXT, then 1 when taken as .pri.
  EXPECT_EQ(State("OUT-1"), "1\r\n");  // taken up twice: as .TXT and as .pri
  EXPECT_EQ(State("OUT-2"), "0\r\n");
  EXPECT_EQ(State("OUT-9"), "0\r\n");
}

TEST_F(WorkQueuesTest, AJobIsTakenFromSixMinutesOfAge) {
  struct Case {
    std::chrono::nanoseconds Age;
    bool Taken;
  };
  // The threshold is inclusive: exactly 6 minutes is taken, while one millisecond less is not.
  const Case cases[] = {{6min, true}, {6min - 1ms, false}, {5min, false}, {2h, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(c.Age).count());
    fs::remove(Monitor("OUT-1.pri"));
    Park("OUT-1.pri", c.Age);
    RequeueRound(FConfig);
    EXPECT_EQ(fs::exists(Monitor("OUT-1.pri")), c.Taken);
    EXPECT_EQ(fs::exists(Queue("OUT-1.pri")), !c.Taken);
    fs::remove(Queue("OUT-1.q"));
  }
}

TEST_F(WorkQueuesTest, AJobGoesBackSixTimesThenToTheInvalidDirectory) {
  // After round k the state holds k-1. Round 7 finds 5, so the job goes to the invalid directory
  // and its state file is deleted.
  for (int takeUp = 1; takeUp <= 7; ++takeUp) {
    SCOPED_TRACE(takeUp);
    fs::remove(Monitor("OUT-5.txt"));
    Park("OUT-5.txt");  // parked again by the communication service
    RequeueRound(FConfig);
    if (takeUp <= 6) {
      EXPECT_TRUE(fs::exists(Monitor("OUT-5.txt")));
      EXPECT_EQ(State("OUT-5"), std::to_string(takeUp - 1) + "\r\n");
    } else {
      EXPECT_TRUE(fs::exists(Invalid("OUT-5.txt")));
      EXPECT_FALSE(fs::exists(Queue("OUT-5.txt")));
      EXPECT_EQ(State("OUT-5"), std::nullopt);
    }
  }
}

TEST_F(WorkQueuesTest, StateFileDecidesWhereTheJobGoes) {
  enum Place { InMonitor, InInvalid, InQueue };
  struct Case {
    const char* Name;
    std::optional<std::string> StateBefore;
    std::string TGlobalConfig::*BrokenTarget;  // configured as a file, or empty when null
    bool EmptyTarget;
    Place Expected;
    std::optional<std::string> StateAfter;
    const char* LogPrefix;
  };
  const char* moved = "Move queued service file: ";
  // A readable count is raised by one, and a count of 5 or more sends the job to the invalid
  // directory. Leading and trailing blanks and following lines are tolerated, so "  2 \r\nmore"
  // becomes "3\r\n". Text, trailing text, overflow and an empty file leave the state untouched and
  // the job goes to the monitor. A failed move still keeps the raised count.
  const Case cases[] = {
      {"new job", std::nullopt, nullptr, false, InMonitor, "0\r\n", moved},
      {"fifth return", "3\r\n", nullptr, false, InMonitor, "4\r\n", moved},
      {"sixth return", "4\r\n", nullptr, false, InMonitor, "5\r\n", moved},
      {"seventh take-up", "5\r\n", nullptr, false, InInvalid, std::nullopt, moved},
      {"far beyond", "42", nullptr, false, InInvalid, std::nullopt, moved},
      {"blanks around the number", "  2 \r\nmore\r\n", nullptr, false, InMonitor, "3\r\n", moved},
      {"not a number", "abc\r\n", nullptr, false, InMonitor, "abc\r\n", moved},
      {"number with trailing text", "4x\r\n", nullptr, false, InMonitor, "4x\r\n", moved},
      {"out of range", "99999999999\r\n", nullptr, false, InMonitor, "99999999999\r\n", moved},
      {"empty state file", "", nullptr, false, InMonitor, "", moved},
      {"monitor unusable", "1\r\n", &TGlobalConfig::MonitorPath, false, InQueue, "2\r\n",
       "Error: Moving file to queue directory: "},
      {"monitor empty", std::nullopt, &TGlobalConfig::MonitorPath, true, InQueue, "0\r\n",
       "Error: Moving file to queue directory: "},
      {"invalid unusable", "5\r\n", &TGlobalConfig::InvalidPath, false, InQueue, "6\r\n",
       "Error: Moving file to invalid directory: "},
      {"invalid empty", "5\r\n", &TGlobalConfig::InvalidPath, true, InQueue, "6\r\n",
       "Error: Moving file to invalid directory: "},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A distinct base name per case keeps the state files of cases apart.
    const std::string base = "OUT-" + std::to_string(++n);
    const std::string job = base + ".txt";
    // A per-case copy keeps a broken directory from reaching later cases.
    TGlobalConfig config = FConfig;
    if (c.BrokenTarget && c.EmptyTarget) config.*c.BrokenTarget = "";
    if (c.BrokenTarget && !c.EmptyTarget) {
      // A path naming an ordinary file, so any move into it fails.
      config.*c.BrokenTarget = "c:\\a-file";
      ASSERT_TRUE(test::WriteFile(NativePath(config.*c.BrokenTarget), "not a directory"));
    }
    if (c.StateBefore) {
      ASSERT_TRUE(test::WriteFile(Queue(base + ".q"), *c.StateBefore));
    }
    Park(job);
    RequeueRound(config);

    EXPECT_EQ(fs::exists(Monitor(job)), c.Expected == InMonitor);
    EXPECT_EQ(fs::exists(Invalid(job)), c.Expected == InInvalid);
    EXPECT_EQ(fs::exists(Queue(job)), c.Expected == InQueue);
    // An empty target directory must not turn into the filesystem root; the remove cleans up if it
    // did.
    EXPECT_FALSE(fs::exists("/" + job)) << "an empty directory aimed the move at the root";
    fs::remove("/" + job);
    EXPECT_EQ(State(base), c.StateAfter);
    // Exactly one log line is expected for this job, under the prefix of the case's outcome.
    EXPECT_EQ(LogMessagesStartingWith(c.LogPrefix + Queue(job)).size(), 1u);
    // A job left in the queue directory is dated now: tried again six minutes later.
    if (c.Expected == InQueue) {
      EXPECT_EQ(Modified(Queue(job)), kNow);
    }
    fs::remove(Queue(job));
  }
}

TEST_F(WorkQueuesTest, AJobThatCannotBeMovedIsTakenUpOncePerRun) {
  struct Case {
    const char* Name;
    bool MonitorIsFile;  // the move fails; the date can be set
    bool Immutable;      // neither the move nor the date works
    const char* StateAfterSecondRun;
    size_t ErrorsAfterSecondRun;
  };
  const Case cases[] = {
      {"monitor is a file", true, false, "0\r\n", 1},
      {"job file immutable", false, true, "1\r\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TGlobalConfig config = FConfig;
    if (c.MonitorIsFile) {
      config.MonitorPath = "c:\\monitor-file";
      ASSERT_TRUE(test::WriteFile(NativePath(config.MonitorPath), "x"));
    }
    const std::string job = Park("OUT-7.txt");
    const std::string other = Park("OUT-8.txt");
    std::optional<TImmutable> guard;
    if (c.Immutable) {
      guard.emplace(job);
      // Setting the flag needs privilege, so the test is skipped where it cannot be set.
      if (!guard->On()) GTEST_SKIP() << "cannot set the immutable flag here";
    }
    const std::string error = "Error: Moving file to queue directory: " + job;
    // Immutable: a run that asked again for the first old file would never end.

    RequeueRound(config);
    EXPECT_EQ(State("OUT-7"), "0\r\n");
    EXPECT_EQ(LogMessagesStartingWith(error).size(), 1u);
    EXPECT_TRUE(fs::exists(job));
    EXPECT_EQ(State("OUT-8"), "0\r\n");  // the other job was still taken up

    // With the monitor path as a file, the first run re-dated the job to kNow, so it is too young
    // and is left alone: the state stays 0 and there is no new error. The immutable job keeps its
    // old date, so it is taken up again: state 1 and a second error.
    RequeueRound(config);
    EXPECT_EQ(State("OUT-7"), c.StateAfterSecondRun);
    EXPECT_EQ(LogMessagesStartingWith(error).size(), c.ErrorsAfterSecondRun);

    // The flag is cleared before the removals, and the log file is removed so the next case counts
    // its errors from zero.
    guard.reset();
    for (const std::string& f :
         {job, other, Queue("OUT-7.q"), Queue("OUT-8.q"), Monitor("OUT-8.txt")})
      fs::remove(f);
    fs::remove(FLog.Log.FileName());
  }
}

TEST_F(WorkQueuesTest, DecideReturnDatesTheJobNow) {
  // DecideReturn alone must choose Monitor for a new job, date it kNow and write state 0.
  const std::string job = Park("OUT-3.pri", 1h);
  EXPECT_EQ(FQueues.DecideReturn(FConfig, job), TReturnDecision::Monitor);
  EXPECT_EQ(Modified(job), kNow);
  EXPECT_EQ(State("OUT-3"), "0\r\n");
}

// --- Old state files ---

TEST_F(WorkQueuesTest, StateFilesGoAfterTwoCalendarDays) {
  // The cutoff falls at the start of 28 May, not 48 hours back. c.q is 48 hours and 5 seconds old
  // yet kept, while a.q, written one second before midnight, goes.
  FClock.Set(FromLocalTime(2024, 5, 30, 0, 0, 5));
  struct Case {
    const char* Name;
    TimePoint Written;
    bool Deleted;
  };
  const Case cases[] = {
      {"a.q", FromLocalTime(2024, 5, 27, 23, 59, 59), true},
      {"b.Q", FromLocalTime(2024, 5, 20, 12, 0, 0), true},
      {"c.q", FromLocalTime(2024, 5, 28, 0, 0, 0), false},
      {"d.q", FromLocalTime(2024, 5, 30, 0, 0, 0), false},
      {"e.txt", FromLocalTime(2024, 5, 1, 0, 0, 0), false},  // a job file is no state file
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(test::WriteFile(Queue(c.Name), "0\r\n"));
    SetModified(Queue(c.Name), c.Written);
  }
  FQueues.RemoveOldStateFiles(FConfig);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(Queue(c.Name)), !c.Deleted) << c.Name;
  // The log doubles "#" as "###" to keep its escapes apart.
  EXPECT_EQ(LogMessagesStartingWith("Delete ### of old queue state files: "),
            Strings{"Delete ### of old queue state files: 2"});
}

// An attendant killed while it writes a state file leaves the hidden temporary file
// of the write; the clean-up takes those a minute old, and nothing else hidden.
TEST_F(WorkQueuesTest, StateFileCleanupRemovesWritesAKillCutShort) {
  struct Case {
    const char* Name;
    std::chrono::seconds Age;
    bool Deleted;
  };
  // Only hidden names of the form ".<job>.q.<digits>.<digits>.part" older than a minute are taken.
  // 61 seconds is taken and 30 seconds is kept. A non-numeric field, a missing second number, a
  // non-.q name or a name without the leading dot is kept.
  const Case cases[] = {
      {".OUT-1-0.q.4711.3.part", 10min, true},
      {".OUT-2-0.q.4711.0.part", 61s, true},
      {".OUT-3-0.q.4711.4.part", 30s, false},      // may be a write going on now
      {".OUT-4-0.txt.4711.5.part", 10min, false},  // not a state file's
      {".OUT-5-0.q.x.6.part", 10min, false},
      {".OUT-6-0.q.4711.part", 10min, false},
      {"OUT-7-0.q.4711.7.part", 10min, false},  // not hidden: somebody else's
      {".q.part", 10min, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(test::WriteFile(Queue(c.Name), "3"));
    SetModified(Queue(c.Name), kNow - c.Age);
  }
  FQueues.RemoveOldStateFiles(FConfig);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(Queue(c.Name)), !c.Deleted) << c.Name;
  EXPECT_EQ(LogMessagesStartingWith("Delete ### of unfinished queue state files: "),
            Strings{"Delete ### of unfinished queue state files: 2"});
}

TEST_F(WorkQueuesTest, StateFileCleanupSkipsARelativeQueuePath) {
  FConfig.QueuePath = "queue";
  // With a relative queue path the clean-up logs that it skipped and deletes nothing.
  FQueues.RemoveOldStateFiles(FConfig);
  EXPECT_EQ(LogMessagesStartingWith("Cleanup skipped: "),
            Strings{"Cleanup skipped: QueuePath \"queue\" is not an absolute directory"});
  EXPECT_TRUE(LogMessagesStartingWith("Delete ### of old").empty());
}

}  // namespace
}  // namespace zev
