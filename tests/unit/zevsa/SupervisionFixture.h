// The attendant's supervision on a temporary $ZEV_HOME, pass by pass: a stand-in
// service manager whose services change state the way the requests ask (or hold
// them until the test ends them), a stand-in port probe, cluster and alert, the
// test log and a manual clock. Shared by the tests of the supervision's decisions
// and of its requests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/NativePath.h"
#include "support/TempHome.h"
#include "support/TestDoubles.h"
#include "support/TestLog.h"
#include "zevsa/ServiceSupervision.h"

namespace zev::test {

using S = ServiceState;
using Lines = std::vector<std::string>;

// Services by name with a start type and a state; a start request makes a service
// run, a stop request stops it, unless the test makes requests fail. A held
// request leaves the service where it is and stays Pending until the test sets
// its outcome.
class TStandInManager final : public ServiceManager {
 public:
  struct TService {
    bool AutoStart = true;
    S State = S::Running;
  };
  std::map<std::string, TService> Services;
  bool RequestsWork = true;
  bool HoldRequests = false;
  std::map<std::string, ServiceRequestOutcome> Outcomes;  // of held requests
  Lines Requests;  // "start ZEVdist", "stop ZEVsrv"

  std::string Name() const override { return "stand-in"; }
  bool IsAutoStart(const std::string& service) override {
    const auto it = Services.find(service);
    return it != Services.end() && it->second.AutoStart;
  }
  ServiceState GetState(const std::string& service) override {
    const auto it = Services.find(service);
    return it == Services.end() ? S::Unknown : it->second.State;
  }
  bool RequestStart(const std::string& service) override {
    return Request("start ", service, S::Running);
  }
  bool RequestStop(const std::string& service) override {
    return Request("stop ", service, S::Stopped);
  }
  ServiceRequestOutcome RequestOutcome(const std::string& service) override {
    const auto held = Outcomes.find(service);
    return held != Outcomes.end() ? held->second : ServiceManager::RequestOutcome(service);
  }

 private:
  bool Request(const char* verb, const std::string& service, S goal) {
    Requests.push_back(verb + service);
    Outcomes.erase(service);
    if (!RequestsWork || !Services.count(service)) return false;
    NoteRequest(service, goal);
    if (HoldRequests)
      Outcomes[service] = ServiceRequestOutcome::Pending;
    else
      Services[service].State = goal;
    return true;
  }
};

struct TPass {
  int Result;
  std::string Service;
};

class TSupervisionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    FLog = OpenTestLog();
    FGlobal = *DefaultGlobalConfig();
    FGlobal.Debug = true;
    FGlobal.TracesPath = "c:\\traces";
    FGlobal.SvcApiLogPath = "c:\\api";
    FGlobal.BinPath = "c:\\bin";
    FGlobal.ZevActSvcPort = "8500";
    FAttendant.CheckLogs = true;
    ForceDirectories(NativePath("c:\\traces"));
    ForceDirectories(NativePath("c:\\api"));
  }
  // The supervision of second s of the day.
  TPass Pass(int s) {
    TPass p{0, ""};
    p.Result = FSupervision.Supervise(s, FGlobal, FAttendant, p.Service);
    return p;
  }
  // Runs passes at seconds from, from+step, ... until one has a result or count
  // passes are done; returns the number of the pass with the result (1-based), 0
  // when none had one.
  int PassesUntilResult(int count, int from = 3601, int step = 1, TPass* last = nullptr) {
    for (int n = 1; n <= count; ++n) {
      const TPass p = Pass(from + (n - 1) * step);
      if (p.Result != 0) {
        if (last) *last = p;
        return n;
      }
    }
    return 0;
  }
  Lines NewLines() {
    const Lines all = LogMessages(*FLog);
    Lines fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(FSeen, all.size())), all.end());
    FSeen = all.size();
    return fresh;
  }
  bool Logged(const std::string& message) {
    const Lines all = LogMessages(*FLog);
    return std::find(all.begin(), all.end(), message) != all.end();
  }
  void AppendTo(const std::string& configured, const std::string& text) {
    std::string content = ReadFile(NativePath(configured)) + text;
    ASSERT_TRUE(WriteFile(NativePath(configured), content));
  }

  TempHome FHome;
  ManualClock FClock{FromLocalTime(2024, 1, 31, 10, 0, 0, 0)};
  std::unique_ptr<TestLog> FLog;
  TGlobalConfig FGlobal;
  TAttendantConfig FAttendant;
  TStandInManager FManager;
  TServiceControl FControl{FManager};
  std::map<int, bool> FPortAnswers;  // a port not named answers
  std::string FHealth = "OK:green:0:0";
  Lines FAlerts;
  TServiceSupervision FSupervision{
      FControl,
      {[this](int port, const std::string& address) {
         EXPECT_EQ(address, "127.0.0.1");
         return !FPortAnswers.count(port) || FPortAnswers[port];
       },
       [this] { return FHealth; }, [this](const std::string& text) { FAlerts.push_back(text); }}};
  size_t FSeen = 0;
};

}  // namespace zev::test
