// The supervision's decisions, pass by pass, against a stand-in service manager
// whose services change state the way the requests ask, real trace files, a
// stand-in port probe and cluster, and a manual clock.
#include "zevsa/ServiceSupervision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SupervisionFixture.h"
#include "platform/NativePath.h"
#include "support/TempHome.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using test::Lines;
using test::S;
using test::TPass;

class ServiceSupervisionTest : public test::TSupervisionFixture {};

// A service set to start with the machine and found stopped is started in the
// pass after its limit; the pass after that, which finds the start done, has the
// result and names it.
TEST_F(ServiceSupervisionTest, StoppedServiceIsRestartedAfterItsLimit) {
  struct Case {
    const char* Service;
    const char* StoppedLine;  // the state line, before the count
    int Limit;
  } cases[] = {
      {"ZEVdist", "ZEVdist: SERVICE_STOPPED, inc timeout: ", 5},
      {"ZEVsrv", "ZEVsvc: SERVICE_STOPPED, inc timeout: ", 10},
      {"elasticsearch-service-x86", "ElasticSearch: SERVICE_STOPPED, inc timeout: ", 15},
      {"elasticsearch-service-x64", "ElasticSearch: SERVICE_STOPPED, inc timeout: ", 15},
      {"ZEVas", "ZEVas: SERVICE_STOPPED, inc timeout: ", 20},
      {"MyApi", "MyApi: SERVICE_STOPPED, inc timeout: ", 10},
  };
  FGlobal.SvcApiName = "MyApi";
  FAttendant.CheckLogs = false;  // a running API service's trace is not this test's
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Service);
    FSupervision.Reset();
    FManager.Services = {{c.Service, {true, S::Stopped}}};
    FManager.Requests.clear();
    NewLines();
    TPass restart;
    EXPECT_EQ(PassesUntilResult(30, 3601, 1, &restart), c.Limit + 2);
    EXPECT_EQ(restart.Result, 3);
    EXPECT_EQ(restart.Service, c.Service);
    EXPECT_EQ(FManager.Requests, Lines{std::string("start ") + c.Service});
    Lines expected;
    for (int n = 1; n <= c.Limit + 1; ++n) expected.push_back(c.StoppedLine + std::to_string(n));
    expected.push_back(std::string("Service ") + c.Service + " sopped, restarting");
    EXPECT_EQ(NewLines(), expected);
  }
  EXPECT_TRUE(FAlerts.empty());
}

TEST_F(ServiceSupervisionTest, FailedRestartIsResultFourAndMailed) {
  FManager.Services = {{"ZEVdist", {true, S::Stopped}}};
  FManager.RequestsWork = false;
  TPass restart;
  EXPECT_EQ(PassesUntilResult(10, 3601, 1, &restart), 6);
  EXPECT_EQ(restart.Result, 4);
  EXPECT_EQ(restart.Service, "ZEVdist");
  EXPECT_EQ(FAlerts, Lines{"Service ZEVdist could not restart!"});
}

// Manual start type, not installed: nothing is counted, nothing is started.
TEST_F(ServiceSupervisionTest, ServiceNotMeantToRunIsLeftAlone) {
  FManager.Services = {{"ZEVsrv", {false, S::Stopped}}};
  EXPECT_EQ(PassesUntilResult(40), 0);
  EXPECT_TRUE(FManager.Requests.empty());
  EXPECT_EQ(NewLines(), Lines{});
}

// Only one restart per pass, in the order of the services: the distributor first,
// the communication service in a later pass.
TEST_F(ServiceSupervisionTest, OneRestartPerPassInServiceOrder) {
  FManager.Services = {{"ZEVdist", {true, S::Stopped}}, {"ZEVsrv", {true, S::Stopped}}};
  TPass first, second;
  EXPECT_EQ(PassesUntilResult(10, 3601, 1, &first), 7);  // started in pass 6
  EXPECT_EQ(first.Service, "ZEVdist");
  EXPECT_EQ(PassesUntilResult(10, 3608, 1, &second), 5);  // started when its count reached 11
  EXPECT_EQ(second.Service, "ZEVsrv");
  EXPECT_EQ(FManager.Requests, (Lines{"start ZEVdist", "start ZEVsrv"}));
}

// A service hanging in a transition is killed after its limit, whatever its start
// type. With a killer tool in BinPath the kill counts as done; without one, and
// with no such process, it is the failure it is. Every kill is mailed. (The
// built-in killer is only let loose on names no other test runs: it would end
// the programs of tests running beside this one.)
TEST_F(ServiceSupervisionTest, HangingServiceIsKilledAfterItsLimit) {
  struct Case {
    const char* Service;
    S State;
    int Limit;
    bool KillerTool;
    int Result;
  } cases[] = {
      {"ZEVdist", S::StartPending, 60, true, 5},
      {"ZEVsrv", S::StopPending, 60, true, 5},
      {"ZEVas", S::StartPending, 30, false, 6},
      {"ZARoziZozavir", S::StopPending, 30, false, 6},
  };
  const std::string bin = NativePath("c:\\bin");
  ForceDirectories(bin);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Service);
    FSupervision.Reset();
    FAlerts.clear();
    fs::remove(bin + "/pskill");
    if (c.KillerTool) {
      ASSERT_TRUE(test::WriteFile(bin + "/pskill", "#!/bin/sh\nexit 0\n"));
      fs::permissions(bin + "/pskill", fs::perms::owner_all);
    }
    FManager.Services = {{c.Service, {false, c.State}}};
    NewLines();
    TPass kill;
    EXPECT_EQ(PassesUntilResult(70, 3601, 1, &kill), c.Limit + 1);
    EXPECT_EQ(kill.Result, c.Result);
    EXPECT_EQ(kill.Service, c.Service);
    EXPECT_EQ(FAlerts, Lines{std::string("Process ") + c.Service + " killed and restart service"});
    const Lines lines = NewLines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(c.Limit + 2));
    EXPECT_EQ(lines.back(),
              std::string("Service ") + c.Service + " blocked, kill service and restarting");
  }
}

TEST_F(ServiceSupervisionTest, PendingLinesNameTheService) {
  FManager.Services = {{"ZEVdist", {true, S::StartPending}},
                       {"ZEVsrv", {true, S::StopPending}},
                       {"elasticsearch-service-x86", {true, S::StartPending}},
                       {"ZEVas", {true, S::StartPending}}};
  Pass(3601);
  EXPECT_EQ(NewLines(), (Lines{"ZEVdist: SERVICE PENDING, inc timeout: 1",
                               "ZEVsvc: SERVICE PENDING, inc timeout: 1",
                               "ElasticSearch: SERVICE PENDING, inc timeout: 1",
                               "ZEVas : SERVICE PENDING, inc timeout: 1"}));
}

// Elasticsearch hanging is counted and logged only.
TEST_F(ServiceSupervisionTest, HangingElasticsearchIsNeverKilled) {
  FManager.Services = {{"elasticsearch-service-x64", {true, S::StartPending}}};
  EXPECT_EQ(PassesUntilResult(200), 0);
  EXPECT_TRUE(Logged("ElasticSearch: SERVICE PENDING, inc timeout: 200"));
}

// The kill of a pass replaces its restart, and names the killed service.
TEST_F(ServiceSupervisionTest, KillInTheSamePassAsARestartIsTheResult) {
  FManager.Services = {{"ZEVdist", {true, S::Running}}, {"ZEVas", {true, S::StartPending}}};
  EXPECT_EQ(PassesUntilResult(25), 0);
  FManager.Services["ZEVdist"].State = S::Stopped;
  TPass pass;
  EXPECT_EQ(PassesUntilResult(10, 3626, 1, &pass), 6);  // pass 31 for ZEVas
  EXPECT_EQ(pass.Result, 6);                            // no killer tool, no such process
  EXPECT_EQ(pass.Service, "ZEVas");
  EXPECT_EQ(FManager.Requests, Lines{"start ZEVdist"});
}

// A trace file that stops growing stops its service after more checks than its
// limit; the checks run every 5 (communication) or 7 (API) seconds.
TEST_F(ServiceSupervisionTest, StuckTraceFileStopsTheService) {
  struct Case {
    const char* Service;
    const char* Trace;
    int Step;
    int Limit;
    const char* StuckLine;
    const char* AlertEnd;
  } cases[] = {
      {"ZEVsrv", "c:\\traces\\COM20240131.LOG", 5, 40,
       "ZEVsvc: Service stuck because of missing tracefile change: 3 inc timeout:",
       " could not stop service! Service is in a invalid state!"},
      {"ZARoziZozavir", "c:\\api\\API-20240131.LOG", 7, 30,
       "APIService: Service stuck because of missing tracefile change: 3 inc timeout:",
       " could not stop service! Service is in an invalid state!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Service);
    FSupervision.Reset();
    FManager.Services = {{c.Service, {true, S::Running}}};
    FManager.Requests.clear();
    FManager.RequestsWork = true;
    ASSERT_TRUE(test::WriteFile(NativePath(c.Trace), "abc"));
    int s = c.Step * 1000;  // a second of the day both checks of the service share
    Pass(s);                // the first size is news
    for (int n = 1; n <= c.Limit; ++n) Pass(s += c.Step);
    EXPECT_TRUE(FManager.Requests.empty());
    EXPECT_TRUE(Logged(c.StuckLine + std::to_string(c.Limit)));
    AppendTo(c.Trace, "d");  // growth resets the count
    Pass(s += c.Step);
    for (int n = 1; n <= c.Limit; ++n) Pass(s += c.Step);
    EXPECT_TRUE(FManager.Requests.empty());
    ASSERT_TRUE(test::WriteFile(NativePath(c.Trace), "abc"));  // same size as before: still news
    Pass(s += c.Step);
    for (int n = 1; n <= c.Limit; ++n) Pass(s += c.Step);
    FManager.RequestsWork = false;
    EXPECT_EQ(Pass(s += c.Step).Result, 0);  // a stop is no result
    EXPECT_EQ(FManager.Requests, Lines{std::string("stop ") + c.Service});
    EXPECT_TRUE(Logged(std::string("Service ") + c.Service + " Tracefile stucked, stop service"));
    EXPECT_EQ(FAlerts.back(), std::string("Service ") + c.Service + c.AlertEnd);
  }
}

// On a native TracesPath the trace file's name is matched ignoring case, as the
// communication service's file system would: "com20240131.log" is the file of
// "COM20240131.LOG", so its standing still is counted.
TEST_F(ServiceSupervisionTest, TraceFileOnANativePathIsFoundWhateverItsCase) {
  const std::string traces = FHome.Path() + "/native-traces";
  ASSERT_TRUE(ForceDirectories(traces));
  ASSERT_TRUE(test::WriteFile(traces + "/com20240131.log", "abc"));
  FGlobal.TracesPath = traces;
  FManager.Services = {{"ZEVsrv", {true, S::Running}}};
  Pass(5);
  Pass(10);
  EXPECT_FALSE(Logged("ZEVsvc: Error read filesize for " + traces + "\\COM20240131.LOG"));
  EXPECT_TRUE(Logged("ZEVsvc: Service stuck because of missing tracefile change: 3 inc timeout:1"));
}

// A missing trace file is named at each check and counts nothing; after midnight
// the name follows the date.
TEST_F(ServiceSupervisionTest, MissingTraceFileIsReportedNotCounted) {
  FManager.Services = {{"ZEVsrv", {true, S::Running}}};
  for (int n = 1; n <= 50; ++n) Pass(n * 5);
  EXPECT_TRUE(FManager.Requests.empty());
  EXPECT_TRUE(Logged("ZEVsvc: Error read filesize for c:\\traces\\COM20240131.LOG"));
  FClock.Set(FromLocalTime(2024, 2, 1, 0, 0, 5, 0));
  NewLines();
  Pass(5);
  EXPECT_EQ(NewLines(), (Lines{"Check ComLogFile: c:\\traces\\COM20240201.LOG",
                               "ZEVsvc: Error read filesize for c:\\traces\\COM20240201.LOG"}));
}

// Ports that do not answer stop their service after more failed probes than the
// limit; a stop comes whatever result the pass has.
TEST_F(ServiceSupervisionTest, DeadPortStopsTheService) {
  struct Case {
    const char* Service;
    int Port;
    int Step;
    int Limit;
    const char* FailureLine;
  } cases[] = {
      {"ZEVsrv", 8000, 6, 15,
       "Communication service api port 8000 connection error! Timeout Value: "},
      {"ZEVas", 8500, 5, 30, "ZEVas Service system port 8500 connection error! Timeout Value: "},
  };
  FAttendant.CheckLogs = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Service);
    FSupervision.Reset();
    FManager.Services = {{c.Service, {true, S::Running}}};
    FManager.Requests.clear();
    FManager.RequestsWork = false;  // the stop is refused, so it is alerted
    FAlerts.clear();
    FPortAnswers = {{c.Port, false}};
    int s = 0;
    for (int n = 1; n <= c.Limit; ++n) Pass(s += c.Step);
    EXPECT_TRUE(FAlerts.empty());
    EXPECT_TRUE(Logged(c.FailureLine + std::to_string(c.Limit)));
    Pass(s += c.Step);
    EXPECT_EQ(FManager.Requests, Lines{std::string("stop ") + c.Service});
    EXPECT_TRUE(Logged(std::string("Service ") + c.Service +
                       " communication tcp death restarting service"));
    EXPECT_EQ(FAlerts, Lines{std::string("Service ") + c.Service +
                             " could not stop service! Service is in an invalid state!"});
  }
}

TEST_F(ServiceSupervisionTest, ActionPortThatIsNoNumberIsNotProbed) {
  FManager.Services = {{"ZEVas", {true, S::Running}}};
  FGlobal.ZevActSvcPort = "eighty";
  for (int n = 1; n <= 40; ++n) Pass(n * 5);
  EXPECT_TRUE(FManager.Requests.empty());
  EXPECT_TRUE(Logged("ZEVas Service system port eighty is not a number, not checked"));
}

// The windows reset the counts: a service found stopped in 10 passes of one short
// window and 10 of the next is not restarted; hanging likewise for the long one.
TEST_F(ServiceSupervisionTest, WindowEndsResetTheCounts) {
  FManager.Services = {{"ZEVsrv", {true, S::Stopped}}, {"ZEVas", {false, S::StartPending}}};
  EXPECT_EQ(PassesUntilResult(10), 0);
  FSupervision.ResetShortWindow();
  EXPECT_EQ(PassesUntilResult(10, 3700), 0);
  EXPECT_EQ(FManager.Requests, Lines{});
  EXPECT_TRUE(Logged("ZEVsvc: SERVICE_STOPPED, inc timeout: 10"));

  FManager.Services = {{"ZEVas", {false, S::StartPending}}};
  FSupervision.ResetLongWindow();
  EXPECT_EQ(PassesUntilResult(30, 4000), 0);
  FSupervision.ResetLongWindow();
  TPass kill;
  EXPECT_EQ(PassesUntilResult(40, 5000, 1, &kill), 31);
  EXPECT_EQ(kill.Service, "ZEVas");
}

// The first Elasticsearch service that starts with the machine is meant: the
// 32-bit, the 64-bit, then the unit its packages install; ElasticsearchUnit names
// the one instead. With none, nothing is read and health is not checked.
TEST_F(ServiceSupervisionTest, ElasticsearchServiceChoice) {
  struct Case {
    bool Auto32, Auto64, AutoPlain;
    const char* Setting;
    const char* Meant;
  } cases[] = {{true, true, true, "", "elasticsearch-service-x86"},
               {false, true, true, "", "elasticsearch-service-x64"},
               {false, false, true, "", "elasticsearch"},
               {false, false, false, "", ""},
               {true, true, false, "elasticsearch-service-x64", "elasticsearch-service-x64"},
               {true, false, false, " search-node ", "search-node"},
               {true, true, true, "search-node-2", ""}};  // not one that starts
  FGlobal.UseElsStore = true;
  FHealth = "OK:yellow:0:0";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Setting) + " " + c.Meant);
    FAttendant.ElasticsearchUnit = c.Setting;
    FManager.Services = {{"elasticsearch-service-x86", {c.Auto32, S::Running}},
                         {"elasticsearch-service-x64", {c.Auto64, S::Running}},
                         {"elasticsearch", {c.AutoPlain, S::Running}},
                         {"search-node", {true, S::Running}}};
    Pass(3601);
    EXPECT_EQ(FSupervision.ElasticsearchName(), c.Meant);
    NewLines();
    FSupervision.CheckClusterHealth(FGlobal);
    EXPECT_EQ(NewLines().size(), *c.Meant ? 2u : 0u);
  }
}

// With the cluster store in use, supervising no Elasticsearch service is said once
// after each reading of the settings, not silently, and not every second.
TEST_F(ServiceSupervisionTest, ClusterStoreWithoutElasticsearchIsSaidOncePerSettingsRead) {
  const std::string defaults =
      "ElasticSearch: no service of elasticsearch-service-x86, elasticsearch-service-x64, "
      "elasticsearch starts with the machine; the cluster is not supervised";
  FManager.Services = {{"elasticsearch", {false, S::Running}}};
  FGlobal.UseElsStore = true;
  NewLines();
  for (int n = 0; n < 5; ++n) Pass(3601 + n);
  EXPECT_EQ(NewLines(), Lines{defaults});
  FSupervision.NoteConfigRead();
  FAttendant.ElasticsearchUnit = "search-node";
  for (int n = 0; n < 5; ++n) Pass(3611 + n);
  EXPECT_EQ(NewLines(), Lines{"ElasticSearch: no service of search-node starts with the machine; "
                              "the cluster is not supervised"});
  FGlobal.UseElsStore = false;  // no cluster store: nothing to say
  FSupervision.NoteConfigRead();
  Pass(3621);
  EXPECT_EQ(NewLines(), Lines{});
}

// Health is judged by the status: yellow is logged, red logged and mailed, and an
// error logged - also when its text holds the letters "red".
TEST_F(ServiceSupervisionTest, ClusterHealthIsJudgedByItsStatus) {
  struct Case {
    const char* Health;
    bool Warned;
    bool Mailed;
  } cases[] = {
      {"OK:green:0:0", false, false},
      {"OK:GREEN:3:1", false, false},
      {"OK:yellow:0:0", true, false},
      {"OK:red:2:0", true, true},
      {"ERROR:Cannot open URL http://127.0.0.1:9200/_cluster/health cause: an error occurred", true,
       false},
      {"ERROR:greenhouse", true, false},
  };
  FGlobal.UseElsStore = true;
  FManager.Services = {{"elasticsearch-service-x86", {true, S::Running}}};
  Pass(3602);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Health);
    FAlerts.clear();
    NewLines();
    FHealth = c.Health;
    FSupervision.CheckClusterHealth(FGlobal);
    Lines expected{"Check: ElasticSearch"};
    std::string lower = c.Health;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (c.Warned) expected.push_back("Warning: Elastic Search State: " + lower);
    EXPECT_EQ(NewLines(), expected);
    EXPECT_EQ(FAlerts,
              c.Mailed ? Lines{"Detect corrupt ElasticSearch -> Stop all services"} : Lines{});
  }
  FGlobal.UseElsStore = false;  // no cluster store, no check
  NewLines();
  FSupervision.CheckClusterHealth(FGlobal);
  EXPECT_EQ(NewLines(), Lines{});
}

}  // namespace
}  // namespace zev
