/*
 * Tests the removal of old files from the configured work directories. Each test plants files with
 * chosen modification times in a temporary home, runs RemoveOldFiles against a manual clock set to
 * noon on day 30, and reads back which files survive and which lines the service log gained. The
 * fixture's Run passes a lambda in place of the cluster cleanup call; the lambda records each day
 * count asked and answers with the fixture's reply, success flag or a thrown error. Log checks
 * call ClearLog before a run, so LogMessages sees only that run's lines.
 */
#include "zevsa/OldFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <sstream>

#include "common/ServiceLog.h"
#include "common/SetAsideReason.h"
#include "common/ksLib2.h"
#include "platform/HomeRegistry.h"
#include "platform/NativePath.h"
#include "platform/Registry.h"
#include "support/TempHome.h"
#include "support/TestDoubles.h"
#include "support/TestLog.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// Sets only the modification time: the access-time slot is UTIME_OMIT, and the time since the
// epoch is split into whole seconds and the nanosecond remainder that timespec needs. A failing
// call fails the running test through ASSERT.
void SetModified(const std::string& path, TimePoint t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  const timespec times[2] = {{0, UTIME_OMIT}, {ns / 1000000000, ns % 1000000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A local date in May 2024 (day may run back into April), noon unless told.
TimePoint May(int day, int hour = 12, int minute = 0, int second = 0) {
  return FromLocalTime(2024, 5, day, hour, minute, second);
}

// The attendant's switches at their defaults.
TAttendantConfig DefaultSwitches() {
  // Only the archive and attachment switches are turned on here; the ok, error, invalid and spam
  // switches stay as TAttendantConfig leaves them, and the "defaults" case below treats them as
  // off.
  TAttendantConfig a;
  a.RemOldFilesArchive = true;
  a.RemOldFilesAttach = true;
  a.RemTraceFileAddDays = 14;
  return a;
}

// One cleanable directory: the setting name used in skip lines and case tables, a member pointer
// that picks the configured path out of TGlobalConfig, and the log prefix to which the deleted
// count is appended.
struct TRow {
  const char* Setting;
  std::string TGlobalConfig::*Directory;
  const char* Text;
};
// Listed in the order the cleanup logs its counts; TheSwitchesChooseTheDirectories builds its
// expected log by walking this array, so reordering it changes that expectation.
const TRow kRows[] = {
    {"OkPath", &TGlobalConfig::OkPath, "Ok messages deleted: "},
    {"ErrorPath", &TGlobalConfig::ErrorPath, "Error messages deleted: "},
    {"InvalidPath", &TGlobalConfig::InvalidPath, "Invalid messages deleted: "},
    {"SpamPath", &TGlobalConfig::SpamPath, "Spam messages deleted: "},
    {"ArchivePath", &TGlobalConfig::ArchivePath, "Archive messages deleted: "},
    {"SmtpBadMailPath", &TGlobalConfig::SmtpBadMailPath, "Badmail messages deleted: "},
    {"AttachmentPath", &TGlobalConfig::AttachmentPath, "Mail attachments deleted: "},
    {"TracesPath", &TGlobalConfig::TracesPath, "Traces deleted: "},
};

class OldFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's own log lives apart from the trace directory that is cleaned.
    auto store = OpenHomeRegistry();
    store->CreateKey(kGlobalKey);
    store->SetValue(kGlobalKey, RegValue::String("TracesPath", "c:\\salog"));
    FLog = std::make_unique<test::TestLog>();
    // The directory must exist before OpenLog, whose success the ASSERT requires.
    fs::create_directories(NativePath("c:\\salog"));
    ASSERT_TRUE(OpenLog());
  }
  std::string Dir(std::string TGlobalConfig::*directory) const {
    // Configured paths are in Windows form; NativePath maps them into the temporary home, as the
    // CleanableDirectory cases show for a drive letter.
    return NativePath(FConfig.*directory);
  }
  // Returns the path so a test can plant a file and keep its name in one statement; the content
  // does not matter, only the modification time is judged.
  std::string Put(const std::string& path, TimePoint written) {
    EXPECT_TRUE(test::WriteFile(path, "x"));
    SetModified(path, written);
    return path;
  }
  void Run() {
    // Stands in for the cluster cleanup. It fills the response before any throw; when it throws,
    // the expected log line carries the exception text instead of the response.
    RemoveOldFiles(FConfig, FSwitches, [this](int days, std::string& response) {
      FClusterDays.push_back(days);
      response = FClusterResponse;
      if (FClusterThrows) throw std::runtime_error("connection refused");
      return FClusterOk;
    });
  }
  Strings LogMessages() const {
    Strings out;
    std::istringstream in(test::ReadFile(FLog->Log.FileName()));
    std::string line;
    while (std::getline(in, line)) out.push_back(line.substr(24, line.size() - 25));
    return out;
  }
  // Removing the file leaves LogMessages with only what the next run writes.
  void ClearLog() { fs::remove(FLog->Log.FileName()); }

  test::TempHome FHome;
  test::ManualClock FClock{May(30)};
  std::unique_ptr<test::TestLog> FLog;
  TGlobalConfig FConfig = *DefaultGlobalConfig();  // ArchiveDays 7
  TAttendantConfig FSwitches = DefaultSwitches();
  // The cluster double's record of the day counts asked, followed by the reply, success flag and
  // throw switch it answers with.
  std::vector<int> FClusterDays;
  std::string FClusterResponse = "OK";
  bool FClusterOk = true;
  bool FClusterThrows = false;
};

// With ArchiveDays 7 and traces kept 7 + 14 days, a file 29 days old goes from each selected
// directory and a two-day-old one stays. A file in a subdirectory stays in every case, so only a
// directory's own entries count.
TEST_F(OldFilesTest, TheSwitchesChooseTheDirectories) {
  struct Case {
    const char* Name;
    bool Ok, Error, Invalid, Spam, Archive, Attach;
    Strings Cleaned;  // settings, in the order of the log
  };
  // The bad mail directory follows the archive switch, and the trace directory is cleaned whatever
  // the switches say.
  const Case cases[] = {
      {"defaults",
       false,
       false,
       false,
       false,
       true,
       true,
       {"ArchivePath", "SmtpBadMailPath", "AttachmentPath", "TracesPath"}},
      {"all off: the traces still", false, false, false, false, false, false, {"TracesPath"}},
      {"archive off takes the bad mail with it",
       true,
       false,
       false,
       true,
       false,
       true,
       {"OkPath", "SpamPath", "AttachmentPath", "TracesPath"}},
      {"all on",
       true,
       true,
       true,
       true,
       true,
       true,
       {"OkPath", "ErrorPath", "InvalidPath", "SpamPath", "ArchivePath", "SmtpBadMailPath",
        "AttachmentPath", "TracesPath"}},
  };
  // Files from an earlier case are rewritten, not cleared, so each case starts with one old file
  // per directory and each cleaned directory logs a count of 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FSwitches.RemOldFilesOk = c.Ok;
    FSwitches.RemOldFilesError = c.Error;
    FSwitches.RemOldFilesInvalid = c.Invalid;
    FSwitches.RemOldFilesSpam = c.Spam;
    FSwitches.RemOldFilesArchive = c.Archive;
    FSwitches.RemOldFilesAttach = c.Attach;
    for (const TRow& row : kRows) {
      Put(Dir(row.Directory) + "/old.txt", May(1));      // older than 21 days
      Put(Dir(row.Directory) + "/new", May(28));         // two days
      Put(Dir(row.Directory) + "/sub/old.txt", May(1));  // below: never touched
    }
    ClearLog();
    Run();

    // The heading names ArchiveDays, not the longer trace retention.
    Strings expectedLog{"Cleanup old files older then 7 days"};
    for (const TRow& row : kRows) {
      const bool cleaned =
          std::find(c.Cleaned.begin(), c.Cleaned.end(), row.Setting) != c.Cleaned.end();
      EXPECT_EQ(fs::exists(Dir(row.Directory) + "/old.txt"), !cleaned) << row.Setting;
      EXPECT_TRUE(fs::exists(Dir(row.Directory) + "/new")) << row.Setting;
      EXPECT_TRUE(fs::exists(Dir(row.Directory) + "/sub/old.txt")) << row.Setting;
      if (cleaned) expectedLog.push_back(std::string(row.Text) + "1");
    }
    EXPECT_EQ(LogMessages(), expectedLog);
  }
}

// Ages are compared in calendar days. At 00:00:05 on day 30, a file from 23:59:59 on day 22 is
// eight days old and goes, though only seven days and six seconds have passed, while one from
// midnight on day 23 stays. Traces need 22 days: day 8 goes, day 9 stays.
TEST_F(OldFilesTest, AgeCountsInCalendarDaysWhateverTheTimeOfDay) {
  struct Case {
    TimePoint Now;
    std::string TGlobalConfig::*Directory;
    TimePoint Written;
    bool Deleted;
  };
  // ArchiveDays 7; the traces keep 7 + 14 days.
  const Case cases[] = {
      {May(30, 0, 0, 5), &TGlobalConfig::ArchivePath, May(22, 23, 59, 59), true},
      {May(30, 0, 0, 5), &TGlobalConfig::ArchivePath, May(23, 0, 0, 0), false},
      {May(30, 23, 59, 55), &TGlobalConfig::ArchivePath, May(22, 0, 0, 0), true},
      {May(30, 23, 59, 55), &TGlobalConfig::ArchivePath, May(23, 23, 59, 59), false},
      {May(30, 0, 0, 5), &TGlobalConfig::TracesPath, May(8, 23, 59, 59), true},
      {May(30, 23, 59, 55), &TGlobalConfig::TracesPath, May(9, 0, 0, 0), false},
  };
  for (const Case& c : cases) {
    FClock.Set(c.Now);
    // The same f.txt is rewritten for each case, so a file kept by one case cannot leak into the
    // next case's result.
    const std::string file = Put(Dir(c.Directory) + "/f.txt", c.Written);
    Run();
    EXPECT_EQ(fs::exists(file), !c.Deleted)
        << LogStamp(c.Now) << " " << LogStamp(c.Written) << " " << file;
  }
}

// Trace retention is ArchiveDays plus RemTraceFileAddDays, raised to at least one day: 7 + -7
// keeps ages 0 and 1 and deletes age 2. An ArchiveDays of INT_MAX keeps every file instead of
// wrapping on the addition.
TEST_F(OldFilesTest, RetentionNeverFallsBelowOneDay) {
  struct Case {
    int ArchiveDays, AddDays;
    std::vector<int> Kept;  // ages in days of the trace files that stay
  };
  const std::vector<int> ages{0, 1, 2, 20, 21, 22};
  const Case cases[] = {
      {7, 14, {0, 1, 2, 20, 21}},
      {1, 0, {0, 1}},
      {7, -7, {0, 1}},                       // 0 days would delete today's logs
      {7, -20, {0, 1}},                      // and a negative number too
      {INT_MAX, 14, {0, 1, 2, 20, 21, 22}},  // no overflow into a negative retention
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ArchiveDays) + " + " + std::to_string(c.AddDays));
    FConfig.ArchiveDays = c.ArchiveDays;
    FSwitches.RemTraceFileAddDays = c.AddDays;
    for (int age : ages)
      Put(Dir(&TGlobalConfig::TracesPath) + "/SA" + std::to_string(age), May(30 - age));
    Run();
    for (int age : ages) {
      const bool kept = std::find(c.Kept.begin(), c.Kept.end(), age) != c.Kept.end();
      EXPECT_EQ(fs::exists(Dir(&TGlobalConfig::TracesPath) + "/SA" + std::to_string(age)), kept)
          << "age " << age;
    }
  }
}

// The cluster is asked for ten times ArchiveDays, so 7 gives 70, and 300000000 gives INT_MAX
// because the product would exceed it. An ArchiveDays of zero or below skips both the cluster call
// and the directory step; UseElsStore off skips only the cluster call.
TEST_F(OldFilesTest, ArchiveDaysDecidesTheClusterCleanup) {
  struct Case {
    int ArchiveDays;
    bool UseElsStore, ClusterOk, ClusterThrows;
    std::vector<int> Days;    // asked of the cluster
    bool FileStep;            // the directories are cleaned
    const char* ClusterLine;  // nullptr: no ElasticSearch line
  };
  const Case cases[] = {
      {7, true, true, false, {70}, true, "ElasticSearch: Cleanup workfiles done: reply"},
      {7, true, false, false, {70}, true, "ElasticSearch: ERROR: Cleanup workfiles problem: reply"},
      {7,
       true,
       false,
       true,
       {70},
       true,
       "ElasticSearch: ERROR: Cleanup workfiles problem: connection refused"},
      {7, false, true, false, {}, true, nullptr},
      {0, true, true, false, {}, false, nullptr},  // would delete every work document
      {-3, true, true, false, {}, false, nullptr},
      {30000, true, true, false, {300000}, true, "ElasticSearch: Cleanup workfiles done: reply"},
      {300000000,
       true,
       true,
       false,
       {INT_MAX},
       true,
       "ElasticSearch: Cleanup workfiles done: reply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ArchiveDays) + (c.UseElsStore ? " with cluster" : ""));
    FConfig.ArchiveDays = c.ArchiveDays;
    FConfig.UseElsStore = c.UseElsStore;
    FClusterOk = c.ClusterOk;
    FClusterThrows = c.ClusterThrows;
    FClusterResponse = "reply";
    FClusterDays.clear();
    // Older than ArchiveDays whenever that is below 1500 days.
    const std::string old = Put(Dir(&TGlobalConfig::ArchivePath) + "/old", May(1) - 1500 * 24h);
    ClearLog();
    Run();

    EXPECT_EQ(FClusterDays, c.Days);
    // With ArchiveDays above 1500 the planted file is young enough to stay even though the
    // directory step runs.
    EXPECT_EQ(fs::exists(old), !c.FileStep || c.ArchiveDays > 1500);
    const Strings log = LogMessages();
    // The directory step is recognised by its heading being the first log line.
    EXPECT_EQ(!log.empty() && log.front().rfind("Cleanup old files older then ", 0) == 0,
              c.FileStep);
    Strings cluster;
    for (const std::string& m : log)
      if (m.rfind("ElasticSearch: ", 0) == 0) cluster.push_back(m);
    EXPECT_EQ(cluster, c.ClusterLine ? Strings{c.ClusterLine} : Strings{});
  }
}

// CleanableDirectory returns the native directory, or an empty string together with one skip line.
// Empty, relative and "." paths are refused, as is anything naming the filesystem root itself,
// such as "/tmp/.." or "//". A drive path maps into the home's drives tree, and a POSIX absolute
// path is kept as written.
TEST_F(OldFilesTest, OnlyAbsoluteDirectoriesBelowTheRootAreCleanable) {
  struct Case {
    const char* Configured;
    std::string Expected;  // "" : skipped
  };
  const Case cases[] = {
      {"", ""},
      {"work\\ok", ""},
      {".", ""},
      {"\\", ""},
      {"/", ""},
      {"/tmp/..", ""},
      {"//", ""},
      {"c:\\", FHome.Path() + "/drives/c/"},
      {"C:\\Zevlink\\Work\\ok", FHome.Path() + "/drives/c/Zevlink/Work/ok"},
      {"/srv/zevlink/ok", "/srv/zevlink/ok"},
  };
  for (const Case& c : cases) {
    ClearLog();
    EXPECT_EQ(CleanableDirectory("OkPath", c.Configured), c.Expected) << c.Configured;
    const Strings expectedLog{std::string("Cleanup skipped: OkPath \"") + c.Configured +
                              "\" is not an absolute directory"};
    EXPECT_EQ(LogMessages(), c.Expected.empty() ? expectedLog : Strings{}) << c.Configured;
  }
}

TEST_F(OldFilesTest, ARelativeDirectoryIsSkippedAndTheOthersCleaned) {
  // Run from the temporary home, where "old" would be the relative directory.
  struct TCwd {
    // Restores the working directory on scope exit, even when an assertion leaves the test early.
    explicit TCwd(const std::string& dir) : Saved(fs::current_path()) { fs::current_path(dir); }
    ~TCwd() { fs::current_path(Saved); }
    fs::path Saved;
  } cwd(FHome.Path());
  // Placed where the relative name "old" would lead from the working directory, so its survival
  // shows the relative setting is not resolved against it.
  const std::string relative = Put(FHome / "old/ancient.txt", May(1));
  const std::string archived = Put(Dir(&TGlobalConfig::ArchivePath) + "/ancient.txt", May(1));
  FConfig.OkPath = "old";
  FSwitches.RemOldFilesOk = true;
  Run();
  EXPECT_TRUE(fs::exists(relative));
  EXPECT_FALSE(fs::exists(archived));
  const Strings log = LogMessages();
  // Exactly one skip line: the relative directory does not stop the archive directory from being
  // cleaned in the same run.
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "Cleanup skipped: OkPath \"old\" is not an absolute directory"),
            1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "Archive messages deleted: 1"), 1);
}

// A set-aside mail's reason goes with its mail, and only then; a reason just
// written may belong to a mail arriving right now.
TEST_F(OldFilesTest, TheReasonOfASetAsideMailGoesWithIt) {
  FSwitches.RemOldFilesError = true;
  const std::string error = Dir(&TGlobalConfig::ErrorPath);
  const std::string old = Put(error + "/old.eml", May(1)), young = Put(error + "/young.eml", May(28));
  for (const std::string& mail : {old, young}) {
    ASSERT_TRUE(WriteSetAsideReason(mail, {"", "ABCDEF012345", "c:\\drop\\m.eml", 3, "x"}));
    // Both reasons get the young time, so the old mail's reason can go only because its mail goes.
    SetModified(SetAsideReasonPath(mail), May(28));
  }
  const std::string arriving = error + "/.reason/arriving.eml";  // its mail's move is under way
  // Written at the clock's present with no mail in the directory, it must survive the run.
  Put(arriving, FClock.Now());
  Run();
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(SetAsideReasonPath(old)));
  EXPECT_TRUE(ReadSetAsideReason(young));
  EXPECT_TRUE(fs::exists(arriving));
}

}  // namespace
}  // namespace zev
