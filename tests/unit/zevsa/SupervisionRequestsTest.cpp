// The supervision's requests: a start or stop is only asked for, followed over the
// later passes until the service manager tells how it ended, and judged then; the
// units asked about come from the attendant's settings.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "SupervisionFixture.h"

namespace zev {
namespace {

using test::Lines;
using test::S;
using test::TPass;

class SupervisionRequestsTest : public test::TSupervisionFixture {};

// A start is followed over later passes, none of them waiting for it: the pass that
// finds it done has result 3, the one that finds it failed result 4 and the alert.
// Until then the service, on its way where it was sent, is not counted.
TEST_F(SupervisionRequestsTest, RestartIsFollowedInLaterPassesUntilItEnds) {
  struct Case {
    ServiceRequestOutcome Outcome;
    int Result;
    Lines Alerts;
  } cases[] = {{ServiceRequestOutcome::Done, 3, {}},
               {ServiceRequestOutcome::Failed, 4, {"Service ZEVdist could not restart!"}}};
  FManager.HoldRequests = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Result);
    FSupervision.Reset();
    FAlerts.clear();
    FManager.Requests.clear();
    FManager.Services = {{"ZEVdist", {true, S::Stopped}}};
    NewLines();
    EXPECT_EQ(PassesUntilResult(6), 0);
    EXPECT_EQ(FManager.Requests, Lines{"start ZEVdist"});
    EXPECT_EQ(NewLines().back(), "Service ZEVdist sopped, restarting");
    // A slow start: stopped a while, then on its way.
    EXPECT_EQ(PassesUntilResult(10, 3607), 0);
    FManager.Services["ZEVdist"].State = S::StartPending;
    EXPECT_EQ(PassesUntilResult(90, 3617), 0);
    EXPECT_EQ(NewLines(), Lines{});
    EXPECT_TRUE(FAlerts.empty());
    FManager.Outcomes["ZEVdist"] = c.Outcome;
    const TPass end = Pass(3707);
    EXPECT_EQ(end.Result, c.Result);
    EXPECT_EQ(end.Service, "ZEVdist");
    EXPECT_EQ(FAlerts, c.Alerts);
    EXPECT_EQ(FManager.Requests, Lines{"start ZEVdist"});
    // Followed no more: the service is counted again.
    Pass(3708);
    EXPECT_EQ(NewLines().back(), "ZEVdist: SERVICE PENDING, inc timeout: 1");
  }
}

// Results that end in the same pass are told one a pass, in the services' order.
TEST_F(SupervisionRequestsTest, StartsEndingTogetherAreToldInTurn) {
  FManager.HoldRequests = true;
  FManager.Services = {{"ZEVdist", {true, S::Stopped}}, {"ZEVsrv", {true, S::Stopped}}};
  EXPECT_EQ(PassesUntilResult(11), 0);  // ZEVdist asked in pass 6, ZEVsrv in 11
  FManager.Outcomes = {{"ZEVdist", ServiceRequestOutcome::Done},
                       {"ZEVsrv", ServiceRequestOutcome::Failed}};
  const TPass first = Pass(3612), second = Pass(3613), third = Pass(3614);
  EXPECT_EQ(first.Result, 3);
  EXPECT_EQ(first.Service, "ZEVdist");
  EXPECT_EQ(second.Result, 4);
  EXPECT_EQ(second.Service, "ZEVsrv");
  EXPECT_EQ(third.Result, 0);
}

// A manager that never tells how a start ended is given up after ten minutes,
// logged, as a failed restart.
TEST_F(SupervisionRequestsTest, AStartNeverToldIsGivenUpAfterTenMinutes) {
  FManager.HoldRequests = true;
  FManager.Services = {{"ZEVdist", {true, S::Stopped}}};
  EXPECT_EQ(PassesUntilResult(6), 0);
  FClock.Advance(std::chrono::seconds(599));
  EXPECT_EQ(Pass(3607).Result, 0);
  FClock.Advance(std::chrono::seconds(1));
  NewLines();
  const TPass given = Pass(3608);
  EXPECT_EQ(given.Result, 4);
  EXPECT_EQ(NewLines(),
            Lines{"Service ZEVdist: the start asked for has not ended in 600 s, given up"});
  EXPECT_EQ(FAlerts, Lines{"Service ZEVdist could not restart!"});
}

// A stop is alerted when it is refused (at once) or fails (in the pass that finds
// it so); a stop that is done, or still on its way, is not.
TEST_F(SupervisionRequestsTest, StopIsAlertedWhenRefusedOrFailed) {
  struct Case {
    const char* Name;
    bool Works;
    ServiceRequestOutcome Outcome;  // Pending: not held
    bool AlertAtOnce, AlertLater;
  } cases[] = {
      {"refused", false, ServiceRequestOutcome::Pending, true, false},
      {"failed", true, ServiceRequestOutcome::Failed, false, true},
      {"done", true, ServiceRequestOutcome::Done, false, false},
  };
  const std::string alert =
      "Service ZEVas could not stop service! Service is in an invalid state!";
  FAttendant.CheckLogs = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FSupervision.Reset();
    FAlerts.clear();
    FManager.Requests.clear();
    FManager.RequestsWork = c.Works;
    FManager.HoldRequests = c.Works;
    FManager.Services = {{"ZEVas", {true, S::Running}}};
    FPortAnswers = {{8500, false}};
    int s = 0;
    for (int n = 1; n <= 31; ++n) Pass(s += 5);
    EXPECT_EQ(FManager.Requests, Lines{"stop ZEVas"});
    EXPECT_EQ(FAlerts, c.AlertAtOnce ? Lines{alert} : Lines{});
    if (!c.Works) continue;
    for (int n = 1; n <= 40; ++n) Pass(s += 5);  // the port keeps failing; asked once
    EXPECT_EQ(FManager.Requests, Lines{"stop ZEVas"});
    EXPECT_TRUE(FAlerts.empty());
    FManager.Outcomes["ZEVas"] = c.Outcome;
    Pass(s += 5);
    EXPECT_EQ(FAlerts, c.AlertLater ? Lines{alert} : Lines{});
  }
}

// The units come from the attendant's settings; log lines and alerts name the
// services as ever. An empty setting is the service's own name.
TEST_F(SupervisionRequestsTest, UnitsComeFromTheSettings) {
  struct Case {
    std::string TAttendantConfig::*Setting;
    const char* Unit;
    const char* StoppedLine;  // the last state line, by the service's name
    const char* Name;
  } cases[] = {
      {&TAttendantConfig::DistributorUnit, "zevlink-dist", "ZEVdist: SERVICE_STOPPED, inc timeout: 6",
       "ZEVdist"},
      {&TAttendantConfig::CommunicationUnit, "zevlink-com.service",
       "ZEVsvc: SERVICE_STOPPED, inc timeout: 11", "ZEVsrv"},
      {&TAttendantConfig::ActionUnit, "zevlink-act", "ZEVas: SERVICE_STOPPED, inc timeout: 21",
       "ZEVas"},
      {&TAttendantConfig::ApiUnit, "zevlink-api", "MyApi: SERVICE_STOPPED, inc timeout: 11",
       "MyApi"},
      {&TAttendantConfig::ApiUnit, "", "MyApi: SERVICE_STOPPED, inc timeout: 11", "MyApi"},
  };
  FGlobal.SvcApiName = "MyApi";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Unit);
    FSupervision.Reset();
    FAttendant = {};  // no trace checks, every other unit by its service's name
    FAttendant.*c.Setting = c.Unit;
    const std::string unit = *c.Unit ? c.Unit : c.Name;
    FManager.Services = {{unit, {true, S::Stopped}}};
    FManager.Requests.clear();
    NewLines();
    TPass restart;
    EXPECT_GT(PassesUntilResult(30, 3601, 1, &restart), 0);
    EXPECT_EQ(restart.Service, c.Name);
    EXPECT_EQ(FManager.Requests, Lines{"start " + unit});
    const Lines lines = NewLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], c.StoppedLine);
    EXPECT_EQ(lines.back(), std::string("Service ") + c.Name + " sopped, restarting");
  }
}

}  // namespace
}  // namespace zev
