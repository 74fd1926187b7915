// The attendant object on a temporary $ZEV_HOME with a manual clock: the schedule of
// its duties second by second, the reload (also from a store it cannot read), the
// reactions to result codes, the containment of a failing duty and the passes in
// which the wall clock jumped.
#include "zevsa/Attendant.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SmtpCapture.h"
#include "platform/HomeRegistry.h"
#include "platform/NativePath.h"
#include "support/DaemonProbe.h"
#include "support/DamagedStore.h"
#include "support/StallingPeer.h"
#include "support/TempHome.h"
#include "support/TestDoubles.h"

namespace zev {
namespace {

class AttendantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FReg = OpenHomeRegistry();
    ASSERT_TRUE(FReg->CreateKey(kGlobalKey));
    ASSERT_TRUE(FReg->CreateKey(kAttendantKey));
    ASSERT_TRUE(FReg->CreateKey(kComServiceKey));
    // The communication service's values without a default.
    for (const char* name : {"smsPort1", "smsPort2", "ProviderId", "PagerPort1", "PagerPort2",
                             "smsUCP60", "SendFrom"})
      ASSERT_TRUE(FReg->SetValue(kComServiceKey, RegValue::Dword(name, 0)));
    // A console port of its own: tests run side by side, and a console that cannot
    // listen is reported with an event the tests would count.
    ASSERT_TRUE(FReg->SetValue(
        kGlobalKey, RegValue::String("ZevSysAtPort", std::to_string(test::FreeLoopbackPort()))));
  }
  void TearDown() override {
    if (FAttendant) FAttendant->CleanupAttendant();
  }
  // Builds and starts the attendant at the clock's time; every duty records its name.
  void Start() {
    FAttendant = std::make_unique<TAttendant>(Platform{FClock, FSink, FReg}, *FServices);
    std::string error;
    ASSERT_TRUE(FAttendant->ReadConfig(&error)) << error;
    ASSERT_TRUE(FAttendant->InitAttendant());
    TAttendantDuties& d = FAttendant->Duties();
    Real = d;
    d.SuperviseServices = [this](std::string&) {
      Ran.push_back("supervision");
      return FSupervisionResult;
    };
    Record(d.SyncConfigFiles, "sync");
    Record(d.CountQueues, "count");
    Record(d.CheckClusterHealth, "health");
    Record(d.RemoveOldFiles, "old files");
    Record(d.RequeueFiles, "requeue");
    Record(d.ApiKeepWarm, "keep-warm");
    Record(d.ResetShortWindowCounters, "short reset");
    Record(d.ResetLongWindowCounters, "long reset");
    Record(d.ForgetLastAlert, "alert reset");
    Record(d.RemoveOldStateFiles, "state files");
    // The reload stays real (it is checked by its effect) and is recorded too.
    d.ReloadConfig = [this, real = d.ReloadConfig] {
      Ran.push_back("reload");
      real();
    };
  }
  void Record(std::function<void()>& duty, const char* name) {
    duty = [this, name] { Ran.push_back(name); };
  }
  // A duty with rounds: its round is through unless Unfinished names it.
  void Record(std::function<bool()>& duty, const char* name) {
    duty = [this, name] {
      Ran.push_back(name);
      return Unfinished.count(name) != 0;
    };
  }
  // Moves the clock to hh:mm:ss of the start day and makes one pass.
  int PassAt(int h, int m, int s) {
    FClock.Set(FromLocalTime(2024, 1, 31, h, m, s, 500));
    Ran.clear();
    return FAttendant->RunAttendantPass();
  }
  bool Logged(const std::string& line) {
    const auto log = LogMessages();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  // A file of the archive directory (the default WorkPath's) dated written.
  std::string Archived(const std::string& name, TimePoint written) {
    const std::string path = NativePath("c:\\zevlink\\work\\archive\\" + name);
    EXPECT_TRUE(test::WriteFile(path, "mail"));
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch()).count();
    const timespec times[2] = {{0, UTIME_OMIT}, {ns / 1000000000, ns % 1000000000}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }
  std::vector<std::string> LogMessages() {
    std::vector<std::string> out;
    std::istringstream in(test::ReadFile(FAttendant->Log().FileName()));
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(24, line.size() - 25));
    return out;
  }

  test::TempHome FHome;
  test::ManualClock FClock{FromLocalTime(2024, 1, 31, 23, 59, 58, 100)};
  test::RecordingEventSink FSink;
  std::shared_ptr<Registry> FReg;
  std::unique_ptr<ServiceManager> FServices = MakeServiceManager("none");
  std::unique_ptr<TAttendant> FAttendant;
  int FSupervisionResult = kNoAction;
  std::vector<std::string> Ran;
  TAttendantDuties Real;  // the duties as the attendant made them, before Start recorded
  std::set<std::string> Unfinished;
};

TEST_F(AttendantTest, MidnightRunsEveryDutyInScheduleOrder) {
  ASSERT_TRUE(FReg->SetValue(kGlobalKey, RegValue::Dword("UseElsStore", 1)));
  FClock.Set(FromLocalTime(2024, 1, 31, 0, 0, 0, 100));
  Start();
  EXPECT_EQ(PassAt(0, 0, 0), kNoAction);
  EXPECT_TRUE(Ran.empty());  // the second of the start-up does no work
  FAttendant->CleanupAttendant();
  FClock.Set(FromLocalTime(2024, 1, 30, 23, 59, 59, 100));
  Start();
  PassAt(0, 0, 0);
  EXPECT_EQ(Ran, (std::vector<std::string>{"supervision", "sync", "count", "health", "old files",
                                           "requeue", "reload", "keep-warm", "short reset",
                                           "long reset", "alert reset", "state files"}));
}

TEST_F(AttendantTest, EachSecondRunsItsDutiesOnceAndMissedSecondsAreNotMadeUp) {
  Start();  // 23:59:58
  const struct {
    int H, M, S;
    std::vector<std::string> Duties;
  } steps[] = {
      {23, 59, 58, {}},                                      // still the start-up second
      {23, 59, 59, {"supervision"}},                         // odd: supervision only
      {23, 59, 59, {}},                                      // the same second again
      {0, 0, 10, {"supervision", "count", "health"}},        // 0 to 9 were missed
      {0, 0, 35, {"supervision", "requeue"}},
      {0, 2, 0, {"supervision", "count", "health", "reload"}},
      {0, 5, 0, {"supervision", "count", "health", "keep-warm", "short reset"}},
      {2, 0, 0, {"supervision", "count", "health", "old files", "reload", "keep-warm",
                 "short reset", "long reset", "alert reset", "state files"}},
  };
  for (const auto& step : steps) {
    PassAt(step.H, step.M, step.S);
    EXPECT_EQ(Ran, step.Duties) << step.H << ":" << step.M << ":" << step.S;
  }
}

TEST_F(AttendantTest, RaisedConfigurationVersionReloadsWithinASecond) {
  Start();
  PassAt(10, 0, 1);
  EXPECT_EQ(FAttendant->Config().ActConfigVersion, 0);
  ASSERT_TRUE(FReg->SetValue(kGlobalKey, RegValue::Dword("ActConfigVersion", 3)));
  ASSERT_TRUE(FReg->SetValue(kAttendantKey, RegValue::String("MailAlertTo", "ops@gw.test")));
  PassAt(10, 0, 3);  // the watchdog reads the raised version, the same pass reloads
  EXPECT_EQ(Ran, (std::vector<std::string>{"reload", "supervision"}));
  EXPECT_EQ(FAttendant->Config().ActConfigVersion, 3);
  EXPECT_EQ(FAttendant->AttendantConfig().MailAlertTo, "ops@gw.test");
  const auto log = LogMessages();
  EXPECT_NE(std::find(log.begin(), log.end(), "Service: Load updated service configuration"),
            log.end());
  PassAt(10, 0, 5);
  EXPECT_EQ(Ran, (std::vector<std::string>{"supervision"}));  // once is enough
}

// A reload runs both readers even when one fails; the failing key keeps its whole
// previous record and the log names the value it stopped at. A raised version whose
// read failed is tried again by the schedule, not in every second.
TEST_F(AttendantTest, ReloadReadsEveryKeyAndAFailingOneKeepsItsRecord) {
  const struct {
    const char* Name;
    const char* Key;
    RegValue Wrong;
    bool GlobalTaken, OwnTaken;
    std::string Error;
  } cases[] = {
      {"global value of the wrong type", kGlobalKey, RegValue::String("Debug", "1"), false, true,
       "Debug in HKLM\\SOFTWARE\\ZU-Dudazida\\Global is a REG_SZ, expected REG_DWORD"},
      {"attendant value of the wrong type", kAttendantKey,
       RegValue::String("RemTraceFileAddDays", "30"), true, false,
       "RemTraceFileAddDays in HKLM\\SOFTWARE\\ZU-Dudazida\\ZEVsa is a REG_SZ, expected "
       "REG_DWORD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(FReg->SetValue(kGlobalKey, RegValue::Dword("ActConfigVersion", 1)));
    Start();
    PassAt(10, 0, 1);
    ASSERT_TRUE(FReg->SetValue(kGlobalKey, RegValue::Dword("ActConfigVersion", 2)));
    ASSERT_TRUE(FReg->SetValue(kGlobalKey, RegValue::Dword("ArchiveDays", 30)));
    ASSERT_TRUE(FReg->SetValue(kAttendantKey, RegValue::String("MailAlertTo", "ops@gw.test")));
    ASSERT_TRUE(FReg->SetValue(c.Key, c.Wrong));
    PassAt(10, 0, 3);
    EXPECT_EQ(Ran, (std::vector<std::string>{"reload", "supervision"}));
    EXPECT_EQ(FAttendant->Config().ActConfigVersion, c.GlobalTaken ? 2 : 1);
    EXPECT_EQ(FAttendant->Config().ArchiveDays, c.GlobalTaken ? 30 : 7);
    EXPECT_EQ(FAttendant->AttendantConfig().MailAlertTo, c.OwnTaken ? "ops@gw.test" : "");
    const auto log = LogMessages();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Configuration reload failed, previous settings kept: " + c.Error),
              log.end());
    PassAt(10, 0, 5);
    EXPECT_EQ(Ran, (std::vector<std::string>{"supervision"}));
    ASSERT_TRUE(FReg->DeleteValue(c.Key, c.Wrong.Name));
    PassAt(10, 2, 0);  // the schedule's reload takes the mended key
    EXPECT_EQ(FAttendant->Config().ArchiveDays, 30);
    EXPECT_EQ(FAttendant->AttendantConfig().MailAlertTo, "ops@gw.test");
    FAttendant->CleanupAttendant();
    FAttendant.reset();
    ASSERT_TRUE(FReg->DeleteValue(kAttendantKey, "MailAlertTo"));
  }
}

TEST_F(AttendantTest, AFailingDutyIsReportedAndTheOthersRun) {
  Start();
  FAttendant->Duties().CountQueues = [] { throw std::runtime_error("bad directory value"); };
  PassAt(10, 0, 0);
  EXPECT_EQ(Ran, (std::vector<std::string>{"supervision", "health", "old files", "reload",
                                           "keep-warm", "short reset", "long reset",
                                           "alert reset", "state files"}));
  const auto events = FSink.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().Id, 5002u);
  EXPECT_EQ(events.back().Text, "Queue count failed: bad directory value");
}

TEST_F(AttendantTest, ResultsOfTheSupervisionBecomeEvents) {
  Start();
  FAttendant->Duties().SuperviseServices = [this](std::string& service) {
    service = "ZEVsrv";
    Ran.push_back("supervision");
    return FSupervisionResult;
  };
  const struct {
    int Code;
    EventType Type;
    uint32_t Id;
    const char* Text;
    bool Stops;
  } cases[] = {
      {kServiceRestarted, EventType::Information, 5000,
       "Automatic restart remote service: ZEVsrv", false},
      {kServiceStartFailed, EventType::Warning, 5001, "Remote service start problem: ZEVsrv",
       false},
      {kServiceKilled, EventType::Information, 5000, "Remote service automatic get killedZEVsrv",
       false},
      {kServiceKillFailed, EventType::Error, 5002, "Remote service automatic get killedZEVsrv",
       false},
      {7, EventType::Error, 5002, "Problem #7", true},
  };
  int second = 1;
  for (const auto& c : cases) {
    FSupervisionResult = c.Code;
    const int result = PassAt(11, 0, second += 2);  // odd seconds: no queue count
    EXPECT_EQ(result, c.Code);
    EXPECT_EQ(FAttendant->ReactToResult(result), c.Stops) << c.Code;
    const auto events = FSink.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().Type, c.Type) << c.Code;
    EXPECT_EQ(events.back().Id, c.Id) << c.Code;
    EXPECT_EQ(events.back().Text, c.Text);
    EXPECT_EQ(FAttendant->RunAttendantPass(), kNoAction);  // the result is reported once
  }
  const auto log = LogMessages();
  for (const char* line : {"CheckSvcErr, please check permission!",
                           "Unhandled function: 7 Service now stop!"})
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
}

TEST_F(AttendantTest, PendingResultSkipsTheQueueCountOfThatPass) {
  Start();
  FSupervisionResult = kServiceRestarted;
  PassAt(12, 0, 2);
  EXPECT_EQ(Ran, (std::vector<std::string>{"supervision", "health"}));
}

// A reload that meets a store it cannot read keeps every setting it had: the
// removal of old files then keeps an archived mail that ArchiveDays 60 keeps, where
// the default 7 standing in for the unreadable value would delete it.
TEST_F(AttendantTest, AReloadFromAStoreThatCannotBeReadKeepsTheSettingsItHad) {
  ASSERT_TRUE(FReg->SetValue(kGlobalKey, RegValue::Dword("ArchiveDays", 60)));
  const std::string mail = Archived("ten-days.eml", FromLocalTime(2024, 1, 21, 12, 0, 0));
  const std::string path = FReg->Path();
  const std::string error =
      " in HKLM\\SOFTWARE\\ZU-Dudazida\\Global cannot be read from the settings store " + path +
      ": database disk image is malformed";
  // The first stored value of the key in reading order stops the reload in both:
  // the values not stored are found absent in the name index, which is whole.
  const test::StoreDamage damages[] = {test::StoreDamage::ValueRowUnreadable,
                                       test::StoreDamage::PageOverwritten};
  FReg.reset();  // the last connection closed: the WAL is in the file, which is copied whole
  std::filesystem::copy_file(path, FHome / "good.db");
  FReg = OpenHomeRegistry();
  for (const test::StoreDamage damage : damages) {
    SCOPED_TRACE(test::StoreDamageName(damage));
    FClock.Set(FromLocalTime(2024, 1, 31, 0, 27, 59, 500));
    Start();
    FAttendant->Duties().RemoveOldFiles = Real.RemoveOldFiles;
    test::DamageStore(path, damage, kGlobalKey, "ArchiveDays");
    test::SeeDamage(path);
    PassAt(0, 28, 0);  // the scheduled reload
    const std::string line =
        "Configuration reload failed, previous settings kept: ArchiveDays" + error;
    EXPECT_TRUE(Logged(line));
    const auto events = FSink.Events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const test::RecordedEvent& e) {
      return e.Text == line && e.Type == EventType::Warning && e.Id == 5001u;
    }));
    EXPECT_EQ(FAttendant->Config().ArchiveDays, 60);
    PassAt(0, 30, 0);  // the removal of old files
    EXPECT_TRUE(std::filesystem::exists(mail));
    EXPECT_TRUE(Logged("Cleanup old files older then 60 days"));
    FAttendant->CleanupAttendant();
    FAttendant.reset();
    FReg.reset();
    std::filesystem::copy_file(FHome / "good.db", path,
                               std::filesystem::copy_options::overwrite_existing);
    FReg = OpenHomeRegistry();
  }
}

// The wall clock jumping a day ahead or back (at 14:00:00, where every duty is due)
// is logged with its size, and the duties that judge age by it - removal of old
// files, requeue, state file clean-up - skip that pass; the next pass runs them.
TEST_F(AttendantTest, AClockJumpSkipsTheDutiesThatJudgeAgeForThatPass) {
  using namespace std::chrono_literals;
  const std::string rest = " the time that passed; duties that judge age skip this pass";
  const struct {
    const char* Name;
    TimePoint Before;
    std::chrono::seconds Jump;
    std::string Line;
  } cases[] = {
      {"a day ahead", FromLocalTime(2024, 1, 31, 13, 59, 59, 500), 24h + 1s,
       "Clock jump: the wall clock moved 86401 s ahead of" + rest},
      {"a day back", FromLocalTime(2024, 2, 1, 13, 59, 59, 500), -24h + 1s,
       "Clock jump: the wall clock moved 86399 s back against" + rest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FClock.Set(c.Before);
    Start();
    Ran.clear();
    FClock.Jump(c.Jump);
    FAttendant->RunAttendantPass();
    EXPECT_EQ(Ran,
              (std::vector<std::string>{"supervision", "count", "health", "reload", "keep-warm",
                                        "short reset", "long reset", "alert reset"}));
    EXPECT_TRUE(Logged(c.Line));
    for (const char* duty : {"Removal of old files", "Requeue", "State file clean-up"})
      EXPECT_TRUE(Logged(std::string(duty) + " skipped: the clock jumped")) << duty;
    const auto events = FSink.Events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const test::RecordedEvent& e) {
      return e.Text == c.Line && e.Type == EventType::Warning && e.Id == 5001u;
    }));
    FClock.Advance(35s);  // 14:00:35, without a jump
    Ran.clear();
    FAttendant->RunAttendantPass();
    EXPECT_EQ(Ran, (std::vector<std::string>{"supervision", "requeue"}));
    FAttendant->CleanupAttendant();
    FAttendant.reset();
  }
}

// With the real removal: the pass of a jump a day ahead deletes nothing (a mail
// archived yesterday would be two days old by the jumped clock); once the clock is
// put right, the next removal deletes what is old by the true date, and only that.
TEST_F(AttendantTest, AClockJumpAheadRemovesNoFileThatOnlyTheJumpMadeOld) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(FReg->SetValue(kGlobalKey, RegValue::Dword("ArchiveDays", 1)));
  const std::string yesterday = Archived("yesterday.eml", FromLocalTime(2024, 1, 30, 12, 0, 0));
  const std::string old = Archived("old.eml", FromLocalTime(2024, 1, 28, 12, 0, 0));
  FClock.Set(FromLocalTime(2024, 1, 31, 0, 29, 59, 500));
  Start();
  FAttendant->Duties().RemoveOldFiles = Real.RemoveOldFiles;
  FClock.Jump(24h + 1s);  // 2024-02-01 00:30:00
  FAttendant->RunAttendantPass();
  EXPECT_TRUE(std::filesystem::exists(yesterday));
  EXPECT_TRUE(std::filesystem::exists(old));
  EXPECT_TRUE(Logged("Removal of old files skipped: the clock jumped"));
  FClock.Jump(-24h + 1s);  // put right: 2024-01-31 00:30:01
  FAttendant->RunAttendantPass();
  PassAt(1, 0, 0);
  EXPECT_TRUE(std::filesystem::exists(yesterday));
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_TRUE(Logged("Archive messages deleted: 1"));
}

// A round of the synchronisation or of the requeueing that its pass could not finish
// goes on in the next second, not in the next slot of its schedule.
TEST_F(AttendantTest, UnfinishedRoundsGoOnInTheNextSecond) {
  ASSERT_TRUE(FReg->SetValue(kGlobalKey, RegValue::Dword("UseElsStore", 1)));
  Start();
  Unfinished = {"sync", "requeue"};
  PassAt(10, 0, 15);  // second 36015 of the day: a slot of both
  EXPECT_EQ(Ran, (std::vector<std::string>{"supervision", "sync", "requeue"}));
  PassAt(10, 0, 16);
  EXPECT_EQ(Ran, (std::vector<std::string>{"supervision", "sync", "count", "health", "requeue"}));
  Unfinished = {"requeue"};
  PassAt(10, 0, 17);
  EXPECT_EQ(Ran, (std::vector<std::string>{"supervision", "sync", "requeue"}));
  Unfinished.clear();
  PassAt(10, 0, 19);
  EXPECT_EQ(Ran, (std::vector<std::string>{"supervision", "requeue"}));
  PassAt(10, 0, 21);
  EXPECT_EQ(Ran, (std::vector<std::string>{"supervision"}));
}

// A pass that takes longer than its second says so in one line, with its time and
// its slowest duties; a pass within its second adds nothing.
TEST_F(AttendantTest, PassOverItsSecondIsLoggedWithItsSlowestDuties) {
  Start();
  const auto slowCount = [this] {
    Ran.push_back("count");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  };
  PassAt(10, 0, 2);
  FAttendant->Duties().CountQueues = slowCount;
  PassAt(10, 0, 4);
  std::vector<std::string> overruns;
  for (const std::string& line : LogMessages())
    if (line.rfind("Pass took ", 0) == 0) overruns.push_back(line);
  ASSERT_EQ(overruns.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(overruns[0], m,
                               std::regex("Pass took (\\d+) ms, more than its second; slowest "
                                          "duties: Queue count (\\d+) ms, [A-Za-z ]+ \\d+ ms, "
                                          "[A-Za-z ]+ \\d+ ms")))
      << overruns[0];
  EXPECT_GE(std::stoi(m[1]), 1100);
  EXPECT_GE(std::stoi(m[2]), 1100);
  EXPECT_LE(std::stoi(m[2]), std::stoi(m[1]));
}

// The clean-up gives an alert mail that the smart host holds up a bounded grace,
// then gives it up: a stalled smart host does not hold the stop (the old attendant
// was held while raising the alert already, for up to 30 s).
TEST_F(AttendantTest, CleanupEndsAStalledAlertMailWithinItsGrace) {
  test::StallingPeer host(test::StallingPeer::Mode::SmtpAfterEhlo);
  ASSERT_TRUE(FReg->SetValue(kGlobalKey, RegValue::String("SmtpSmartHost", "127.0.0.1")));
  ASSERT_TRUE(FReg->SetValue(kGlobalKey, RegValue::Dword("SmtpSmartHostPort", host.Port())));
  ASSERT_TRUE(FReg->SetValue(kGlobalKey, RegValue::String("SmtpSystemFrom", "zev@gw.test")));
  ASSERT_TRUE(FReg->SetValue(kAttendantKey, RegValue::String("MailAlertTo", "ops@gw.test")));
  Start();
  const auto raised = std::chrono::steady_clock::now();
  FAttendant->Alerts().SendAlert("Detect red cluster", FAttendant->Config(),
                                 FAttendant->AttendantConfig());
  EXPECT_LT(std::chrono::steady_clock::now() - raised, std::chrono::milliseconds(500));
  ASSERT_TRUE(test::WaitFor([&] { return host.Connections() == 1; }));
  const auto stopping = std::chrono::steady_clock::now();
  FAttendant->CleanupAttendant();
  const auto took = std::chrono::steady_clock::now() - stopping;
  EXPECT_GE(took, TAttendant::kAlertStopGrace - std::chrono::milliseconds(50));
  EXPECT_LT(took, TAttendant::kAlertStopGrace + std::chrono::seconds(2));
  FAttendant.reset();
}

}  // namespace
}  // namespace zev
