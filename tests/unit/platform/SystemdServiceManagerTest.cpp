// The systemd backend against a stand-in manager that speaks D-Bus (SystemdStandIn).
#include "platform/SystemdServiceManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/SystemdStandIn.h"
#include "support/TempHome.h"

namespace zev {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;
using Outcome = ServiceRequestOutcome;
using Unit = test::SystemdStandIn::Unit;

// The backend made as the attendant makes it, with ZEV_SYSTEMD_BUS naming the
// stand-in. A stand-in systemctl first on PATH records any run of it.
class SystemdServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    FOldPath = path ? path : "";
    setenv("PATH", (std::string(ZEV_FIXTURE_DIR) + "/systemctl:" + FOldPath).c_str(), 1);
    setenv("ZEV_SYSTEMCTL_LOG", (FHome / "systemctl.log").c_str(), 1);
    setenv("ZEV_SYSTEMD_BUS", FSystemd.Address().c_str(), 1);
    FManager = MakeServiceManager("systemd");
    ASSERT_NE(FManager, nullptr);
  }
  void TearDown() override {
    setenv("PATH", FOldPath.c_str(), 1);
    unsetenv("ZEV_SYSTEMCTL_LOG");
    unsetenv("ZEV_SYSTEMD_BUS");
  }
  std::unique_ptr<ServiceManager> Manager(std::chrono::milliseconds timeout,
                                          std::chrono::milliseconds rest) {
    return std::make_unique<SystemdServiceManager>(
        SystemdBusOptions{FSystemd.Address(), timeout, rest});
  }

  test::TempHome FHome;
  test::SystemdStandIn FSystemd;
  std::string FOldPath;
  std::unique_ptr<ServiceManager> FManager;
};

TEST_F(SystemdServiceManagerTest, StateFromTheUnitsProperties) {
  struct Case {
    const char* Load;
    const char* Active;
    const char* Sub;
    ServiceState State;
  };
  const Case cases[] = {
      {"loaded", "active", "running", ServiceState::Running},
      {"loaded", "reloading", "reload", ServiceState::Running},
      {"loaded", "activating", "start-pre", ServiceState::StartPending},
      {"loaded", "activating", "start", ServiceState::StartPending},
      // A program that exited and waits for the manager's next try is stopped.
      {"loaded", "activating", "auto-restart", ServiceState::Stopped},
      {"loaded", "deactivating", "stop-sigterm", ServiceState::StopPending},
      {"loaded", "inactive", "dead", ServiceState::Stopped},
      {"loaded", "failed", "failed", ServiceState::Stopped},
      {"masked", "inactive", "dead", ServiceState::Stopped},
      {"loaded", "maintenance", "", ServiceState::Unknown},
      {"not-found", "inactive", "dead", ServiceState::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Load) + "/" + c.Active + "/" + c.Sub);
    Unit unit = Unit::In(c.Active, c.Sub);
    unit.LoadState = c.Load;
    FSystemd.SetUnit("zevsrv.service", unit);
    EXPECT_EQ(FManager->GetState("ZEVsrv"), c.State);
  }
  EXPECT_EQ(FManager->GetState("ZEVnone"), ServiceState::Unknown);  // no such unit
}

TEST_F(SystemdServiceManagerTest, AutoStartOnlyWhenTheUnitFileIsEnabled) {
  for (const char* fileState :
       {"enabled", "disabled", "static", "enabled-runtime", "masked", "alias", "indirect", ""}) {
    SCOPED_TRACE(fileState);
    FSystemd.SetUnit("zevdist.service", Unit::In("active", "running", fileState));
    EXPECT_EQ(FManager->IsAutoStart("ZEVdist"), std::string(fileState) == "enabled");
  }
  EXPECT_FALSE(FManager->IsAutoStart("ZEVnone"));
}

// The attendant asks start type and state of each unit every second: after the
// first pass found the units, that is one GetAll per unit, and never a program.
TEST_F(SystemdServiceManagerTest, APassCostsOneRoundTripPerUnitAndStartsNoProgram) {
  const std::vector<std::string> services = {"ZEVdist", "ZEVsrv", "elasticsearch", "ZEVas",
                                             "MyApi.service"};
  for (const char* unit : {"zevdist.service", "zevsrv.service", "elasticsearch.service",
                                  "zevas.service", "MyApi.service"})
    FSystemd.SetUnit(unit, Unit::In("active", "running"));
  for (const std::string& service : services) {
    EXPECT_TRUE(FManager->IsAutoStart(service));
    EXPECT_EQ(FManager->GetState(service), ServiceState::Running);
  }
  EXPECT_EQ(FSystemd.Calls(),
            (Calls{"Subscribe", "LoadUnit zevdist.service", "GetAll zevdist.service",
                   "LoadUnit zevsrv.service", "GetAll zevsrv.service",
                   "LoadUnit elasticsearch.service", "GetAll elasticsearch.service",
                   "LoadUnit zevas.service", "GetAll zevas.service", "LoadUnit MyApi.service",
                   "GetAll MyApi.service"}));
  for (int pass = 0; pass < 3; ++pass) {
    FSystemd.ClearCalls();
    for (const std::string& service : services) {
      FManager->IsAutoStart(service);
      FManager->GetState(service);
    }
    EXPECT_EQ(FSystemd.Calls(),
              (Calls{"GetAll zevdist.service", "GetAll zevsrv.service",
                     "GetAll elasticsearch.service", "GetAll zevas.service",
                     "GetAll MyApi.service"}));
  }
  // A state asked on its own is read anew.
  FSystemd.ClearCalls();
  FManager->GetState("ZEVdist");
  EXPECT_EQ(FSystemd.Calls(), Calls{"GetAll zevdist.service"});
  EXPECT_FALSE(std::filesystem::exists(FHome / "systemctl.log"));
  EXPECT_EQ(FSystemd.Accepted(), 1);
}

// A request returns at once with its job; the job is Pending until the manager's
// JobRemoved for it: "done" is Done, every other result Failed.
TEST_F(SystemdServiceManagerTest, RequestsAreFollowedToTheEndOfTheirJob) {
  struct Case {
    const char* Result;
    Outcome Expected;
  };
  const Case cases[] = {{"done", Outcome::Done},          {"failed", Outcome::Failed},
                        {"timeout", Outcome::Failed},     {"canceled", Outcome::Failed},
                        {"dependency", Outcome::Failed},  {"skipped", Outcome::Failed}};
  Unit waiting = Unit::In("inactive", "dead");
  waiting.JobResult = "";  // ends when the test says
  FManager->GetState("ZEVdist");  // connected and subscribed before the first case
  for (const bool start : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(start ? "start " : "stop ") + c.Result);
      FSystemd.SetUnit("zevdist.service", waiting);
      FSystemd.SetUnit("zevas.service", waiting);
      FSystemd.ClearCalls();
      EXPECT_TRUE(start ? FManager->RequestStart("ZEVdist") : FManager->RequestStop("ZEVdist"));
      EXPECT_TRUE(FManager->RequestStart("ZEVas"));
      EXPECT_EQ(FSystemd.Calls(),
                (Calls{std::string(start ? "StartUnit" : "StopUnit") + " zevdist.service replace",
                       "StartUnit zevas.service replace"}));
      EXPECT_EQ(FManager->RequestOutcome("ZEVdist"), Outcome::Pending);
      FSystemd.FinishJob("zevas.service", "done");  // another job's end is not this one's
      EXPECT_EQ(FManager->RequestOutcome("ZEVdist"), Outcome::Pending);
      EXPECT_EQ(FManager->RequestOutcome("ZEVas"), Outcome::Done);
      FSystemd.FinishJob("zevdist.service", c.Result);
      EXPECT_EQ(FManager->RequestOutcome("ZEVdist"), c.Expected);
      EXPECT_EQ(FManager->RequestOutcome("ZEVdist"), c.Expected);  // it stays
    }
  }
}

TEST_F(SystemdServiceManagerTest, RefusedRequestsLeaveNoOutcome) {
  EXPECT_EQ(FManager->RequestOutcome("ZEVdist"), Outcome::None);  // never asked
  Unit refusing = Unit::In("inactive", "dead");
  refusing.RefuseRequests = true;
  FSystemd.SetUnit("zevdist.service", Unit::In("inactive", "dead"));
  EXPECT_TRUE(FManager->RequestStart("ZEVdist"));
  FSystemd.SetUnit("zevdist.service", refusing);
  EXPECT_FALSE(FManager->RequestStop("ZEVdist"));
  EXPECT_EQ(FManager->RequestOutcome("ZEVdist"), Outcome::None);  // the start's is gone too
  EXPECT_FALSE(FManager->RequestStart("ZEVnone"));                 // no such unit
  EXPECT_EQ(FManager->RequestOutcome("ZEVnone"), Outcome::None);
}

TEST_F(SystemdServiceManagerTest, KillSendsSigkillToAllProcessesOfTheUnit) {
  EXPECT_TRUE(FManager->CanKill());
  FSystemd.SetUnit("zevdist.service", Unit::In("activating", "start"));
  EXPECT_TRUE(FManager->Kill("ZEVdist"));
  Unit refusing = Unit::In("activating", "start");
  refusing.RefuseRequests = true;
  FSystemd.SetUnit("zevas.service", refusing);
  EXPECT_FALSE(FManager->Kill("ZEVas"));
  EXPECT_FALSE(FManager->Kill("ZEVnone"));
  EXPECT_EQ(FSystemd.Calls(), (Calls{"Subscribe", "KillUnit zevdist.service all 9",
                                     "KillUnit zevas.service all 9", "KillUnit zevnone.service all 9"}));
}

TEST_F(SystemdServiceManagerTest, NamesThatCouldBeOptionsOrPathsAreRefusedUnasked) {
  FSystemd.SetUnit("zevdist.service", Unit::In("active", "running"));
  const std::vector<std::string> names = {"",           "-H",        "--all",
                                          "../zevdist", "a/b",       "ZEV dist",
                                          "ZEV\tdist",  "ZEVdist\n", std::string("ZEV\0dist", 8),
                                          "ZEV\x7f"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(FManager->IsAutoStart(name));
    EXPECT_EQ(FManager->GetState(name), ServiceState::Unknown);
    EXPECT_FALSE(FManager->RequestStart(name));
    EXPECT_FALSE(FManager->RequestStop(name));
    EXPECT_FALSE(FManager->Kill(name));
  }
  EXPECT_EQ(FSystemd.Calls(), Calls{});
}

// A manager that does not answer costs one time-out; the calls of the rest period
// after it fail without asking (the answer the manager would give is not taken),
// and a job's outcome is asked without waiting for anything.
TEST_F(SystemdServiceManagerTest, AHungManagerCostsOneTimeOutThenRests) {
  auto manager = Manager(100ms, 1500ms);
  Unit waiting = Unit::In("inactive", "dead");
  waiting.JobResult = "";
  FSystemd.SetUnit("zevdist.service", waiting);
  ASSERT_TRUE(manager->RequestStart("ZEVdist"));
  FSystemd.Freeze();
  EXPECT_EQ(manager->RequestOutcome("ZEVdist"), Outcome::Pending);
  EXPECT_EQ(manager->GetState("ZEVdist"), ServiceState::Unknown);  // the time-out
  FSystemd.Thaw();
  EXPECT_EQ(manager->GetState("ZEVdist"), ServiceState::Unknown);  // resting
  EXPECT_FALSE(manager->RequestStop("ZEVdist"));
  std::this_thread::sleep_for(1600ms);
  EXPECT_EQ(manager->GetState("ZEVdist"), ServiceState::Stopped);
  FSystemd.FinishJob("zevdist.service", "done");
  EXPECT_EQ(manager->RequestOutcome("ZEVdist"), Outcome::None);  // the refused stop replaced it
}

TEST_F(SystemdServiceManagerTest, ALostConnectionIsOpenedAgainByTheNextCall) {
  FSystemd.SetUnit("zevdist.service", Unit::In("active", "running"));
  EXPECT_EQ(FManager->GetState("ZEVdist"), ServiceState::Running);
  FSystemd.DropConnections();
  EXPECT_EQ(FManager->GetState("ZEVdist"), ServiceState::Running);
  EXPECT_EQ(FSystemd.Accepted(), 2);
  EXPECT_EQ(FSystemd.Calls(), (Calls{"Subscribe", "LoadUnit zevdist.service",
                                     "GetAll zevdist.service", "Subscribe",
                                     "GetAll zevdist.service"}));
}

// A job's JobRemoved may go with a lost connection. On the next one the job is
// looked for: still there, it is followed on; gone, the unit's state decides.
TEST_F(SystemdServiceManagerTest, AJobPendingWhenTheConnectionIsLostIsLookedForAgain) {
  Unit waiting = Unit::In("inactive", "dead");
  waiting.JobResult = "";
  FSystemd.SetUnit("zevdist.service", waiting);
  ASSERT_TRUE(FManager->RequestStart("ZEVdist"));
  FSystemd.DropConnections();
  EXPECT_EQ(FManager->RequestOutcome("ZEVdist"), Outcome::Pending);
  EXPECT_EQ(FSystemd.Calls().back(), "Get job/1 State");
  FSystemd.FinishJob("zevdist.service", "done");
  EXPECT_EQ(FManager->RequestOutcome("ZEVdist"), Outcome::Done);

  struct Case {
    bool Start;
    const char* Result;  // how the job ended while nobody listened
    Outcome Expected;
  };
  const Case cases[] = {{true, "done", Outcome::Done},
                        {true, "failed", Outcome::Failed},
                        {false, "done", Outcome::Done}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Start ? "start " : "stop ") + c.Result);
    FSystemd.SetUnit("zevdist.service", c.Start ? waiting : Unit::In("active", "running"));
    ASSERT_TRUE(c.Start ? FManager->RequestStart("ZEVdist") : FManager->RequestStop("ZEVdist"));
    FSystemd.DropConnections();
    FSystemd.ForgetJobs("zevdist.service", c.Result);
    EXPECT_EQ(FManager->RequestOutcome("ZEVdist"), c.Expected);
  }
}

TEST_F(SystemdServiceManagerTest, WithoutAManagerEverythingFailsQuietly) {
  SystemdServiceManager manager(SystemdBusOptions{"unix:path=" + FHome / "no-such-socket"});
  EXPECT_FALSE(manager.IsAutoStart("ZEVdist"));
  EXPECT_EQ(manager.GetState("ZEVdist"), ServiceState::Unknown);
  EXPECT_FALSE(manager.RequestStart("ZEVdist"));
  EXPECT_FALSE(manager.RequestStop("ZEVdist"));
  EXPECT_EQ(manager.RequestOutcome("ZEVdist"), Outcome::None);
  EXPECT_FALSE(manager.Kill("ZEVdist"));
}

}  // namespace
}  // namespace zev
