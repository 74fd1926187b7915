// The supervision through the systemd backend, pass by pass, against the stand-in
// manager on D-Bus: how a unit systemd restarts by itself, a slow start and a
// hanging unit come out, from the unit's properties to the result code.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/SystemdServiceManager.h"
#include "support/SystemdStandIn.h"
#include "support/TempHome.h"
#include "support/TestDoubles.h"
#include "support/TestLog.h"
#include "zevsa/ServiceSupervision.h"

namespace zev {
namespace {

using Lines = std::vector<std::string>;
using Unit = test::SystemdStandIn::Unit;

class SupervisionOverSystemdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FLog = test::OpenTestLog();
    FGlobal = *DefaultGlobalConfig();
    FGlobal.BinPath = "c:\\bin";  // no pskill there
    FAttendant.CheckLogs = false;
  }
  // Runs passes from second `from` on; returns their result codes.
  std::vector<int> Passes(int count, int from) {
    std::vector<int> results;
    for (int n = 0; n < count; ++n) {
      std::string service;
      results.push_back(FSupervision.Supervise(from + n, FGlobal, FAttendant, service));
      if (results.back() != 0) {
        EXPECT_EQ(service, "ZEVdist");
      }
    }
    return results;
  }
  bool Called(const std::string& call) const {
    const Lines calls = FSystemd.Calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  bool Logged(const std::string& part) const {
    for (const std::string& line : test::LogMessages(*FLog))
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  test::TempHome FHome;
  test::ManualClock FClock{FromLocalTime(2024, 1, 31, 10, 0, 0, 0)};
  std::unique_ptr<test::TestLog> FLog;
  TGlobalConfig FGlobal;
  TAttendantConfig FAttendant;
  test::SystemdStandIn FSystemd;
  SystemdServiceManager FManager{SystemdBusOptions{FSystemd.Address()}};
  TServiceControl FControl{FManager};
  Lines FAlerts;
  TServiceSupervision FSupervision{
      FControl,
      {[](int, const std::string&) { return true; }, [] { return std::string("OK:green:0:0"); },
       [this](const std::string& text) { FAlerts.push_back(text); }}};
};

// Each second's pass asks systemd once for each unit it supervises.
TEST_F(SupervisionOverSystemdTest, APassAsksEachUnitOnce) {
  for (const char* unit : {"zevdist.service", "zevsrv.service", "elasticsearch-service-x86.service",
                           "zevas.service", "zarozizozavir.service"})
    FSystemd.SetUnit(unit, Unit::In("active", "running"));
  Passes(2, 3601);
  FSystemd.ClearCalls();
  Passes(1, 3603);
  EXPECT_EQ(FSystemd.Calls(),
            (Lines{"GetAll zevdist.service", "GetAll zevsrv.service",
                   "GetAll elasticsearch-service-x86.service", "GetAll zevas.service",
                   "GetAll zarozizozavir.service"}));
}

// systemd restarting a unit whose program exits at once: between its tries the
// unit is "activating" in "auto-restart". That is a stopped service, restarted
// after its limit, and never one hanging in a start to be killed.
TEST_F(SupervisionOverSystemdTest, UnitInAutoRestartIsStoppedAndNeverKilled) {
  const Unit looping = Unit::In("activating", "auto-restart");
  FSystemd.SetUnit("zevdist.service", looping);
  std::vector<int> results;
  for (int n = 0; n < 100; ++n) {
    const std::vector<int> pass = Passes(1, 3601 + n);
    results.push_back(pass.front());
    FSystemd.SetUnit("zevdist.service", looping);  // it exited again
  }
  EXPECT_EQ(std::count(results.begin(), results.end(), 5) +
                std::count(results.begin(), results.end(), 6),
            0);
  EXPECT_GE(std::count(results.begin(), results.end(), 3), 3);  // every 7 passes or so
  EXPECT_TRUE(Called("StartUnit zevdist.service replace"));
  EXPECT_FALSE(Called("KillUnit zevdist.service all 9"));
  EXPECT_TRUE(Logged("ZEVdist: SERVICE_STOPPED, inc timeout: 6"));
  EXPECT_FALSE(Logged("SERVICE PENDING"));
  EXPECT_TRUE(FAlerts.empty());
}

// A start that takes long (an ExecStartPre that sleeps) keeps no pass waiting: it
// is followed until systemd ends its job, then judged by the job's result.
TEST_F(SupervisionOverSystemdTest, SlowStartIsJudgedByItsJobWhenItEnds) {
  struct Case {
    const char* JobResult;
    int Result;
    Lines Alerts;
  } cases[] = {{"done", 3, {}}, {"timeout", 4, {"Service ZEVdist could not restart!"}}};
  int s = 3601;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.JobResult);
    FAlerts.clear();
    Unit stopped = Unit::In("inactive", "dead");
    stopped.JobResult = "";  // the job ends when the test says
    FSystemd.SetUnit("zevdist.service", stopped);
    FSystemd.ClearCalls();
    EXPECT_EQ(Passes(6, s), std::vector<int>(6, 0));
    s += 6;
    EXPECT_TRUE(Called("StartUnit zevdist.service replace"));
    Unit starting = Unit::In("activating", "start-pre");
    starting.JobResult = "";
    FSystemd.SetUnit("zevdist.service", starting);
    EXPECT_EQ(Passes(70, s), std::vector<int>(70, 0));  // beyond the limit of a hang
    s += 70;
    EXPECT_FALSE(Called("KillUnit zevdist.service all 9"));
    EXPECT_TRUE(FAlerts.empty());
    FSystemd.FinishJob("zevdist.service", c.JobResult);
    EXPECT_EQ(Passes(1, s++).front(), c.Result);
    EXPECT_EQ(FAlerts, c.Alerts);
  }
}

// A unit hanging in its start, not on the attendant's request, is killed through
// systemd once its count passes the limit.
TEST_F(SupervisionOverSystemdTest, HangingUnitIsKilledThroughSystemd) {
  FSystemd.SetUnit("zevdist.service", Unit::In("activating", "start", "disabled"));
  const std::vector<int> results = Passes(61, 3601);
  EXPECT_EQ(results.back(), 5);
  EXPECT_EQ(std::count(results.begin(), results.end(), 0), 60);
  EXPECT_TRUE(Called("KillUnit zevdist.service all 9"));
  EXPECT_EQ(FAlerts, Lines{"Process ZEVdist killed and restart service"});
}

// A distributor that refused to start for its settings (exit status 78) is left
// stopped, as systemd leaves it: started again, it would only refuse again, with its
// events and alert mails every few seconds. Any other failure is restarted as before.
TEST_F(SupervisionOverSystemdTest, AUnitThatRefusedItsSettingsIsNotStartedAgain) {
  const struct {
    int32_t Status;
    bool Started;
  } cases[] = {{78, false}, {1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Status);
    Unit failed = Unit::In("failed", "failed");
    failed.Result = "exit-code";
    failed.ExecMainStatus = c.Status;
    FSystemd.SetUnit("zevdist.service", failed);
    FSystemd.ClearCalls();
    const std::vector<int> results = Passes(20, 3601);
    EXPECT_EQ(Called("StartUnit zevdist.service replace"), c.Started);
    EXPECT_EQ(std::count(results.begin(), results.end(), 3) > 0, c.Started);
    if (!c.Started) {
      EXPECT_TRUE(Logged("ZEVdist: refused to start for its settings"));
    }
    EXPECT_TRUE(FAlerts.empty());
  }
  int said = 0;  // once, and not for the unit that failed otherwise
  for (const std::string& line : test::LogMessages(*FLog))
    if (line.find("refused to start for its settings") != std::string::npos) ++said;
  EXPECT_EQ(said, 1);
}

}  // namespace
}  // namespace zev
