// The attendant's check step: the duties due at each second of the day, in the
// order of the schedule, each timed.
#include <algorithm>
#include <exception>

#include "common/ElasticSearchDAL.h"
#include "common/ksHttpFunctions.h"
#include "common/ksLib2.h"
#include "zevsa/Attendant.h"
#include "zevsa/PassBudget.h"

namespace zev {
namespace {

constexpr const char* kSource = "ZEVsa";

// The heartbeat's promise: one pass a second.
constexpr std::chrono::milliseconds kPassLimit{1000};
// How many of a slow pass's duties its line names.
constexpr size_t kSlowestShown = 3;

long long Millis(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

TSupervisionHands TAttendant::SupervisionHands() {
  return {TcpPortOpen, [this] { return FDuties.ClusterHealth(); },
          [this](const std::string& text) {
            FAlert.SendAlert(text, FConfig.Current(), FAttendant);
          }};
}

void TAttendant::SetRealDuties() {
  FDuties.SuperviseServices = [this](std::string& service) {
    return FSupervision.Supervise(FCurrentSecond, FConfig.Current(), FAttendant, service);
  };
  FDuties.SyncConfigFiles = [this] {
    FConfigSync.SyncConfigFiles(FConfig.Current(), FStopAsked);
    return FConfigSync.Pending();
  };
  FDuties.CountQueues = [this] { FQueues.CountQueues(FConfig.Current()); };
  FDuties.ClusterHealth = [this] { return ClusterHealth(FConfig.Current().ELSConnectUrl); };
  FDuties.CheckClusterHealth = [this] { FSupervision.CheckClusterHealth(FConfig.Current()); };
  FDuties.CleanupWorkDocuments = [this](int days, std::string& response) {
    const bool ok = DeleteOldWorkDocuments(FConfig.Current().ELSConnectUrl, days, response);
    response = ClipForLog(response);  // the answer goes into a log line
    return ok;
  };
  FDuties.RemoveOldFiles = [this] {
    RemoveOldFiles(FConfig.Current(), FAttendant, FDuties.CleanupWorkDocuments);
  };
  FDuties.RequeueFiles = [this] { return FQueues.RequeueFiles(FConfig.Current(), FStopAsked); };
  // A key that fails keeps its previous settings whole; ReadConfig logs why.
  FDuties.ReloadConfig = [this] { ReadConfig(); };
  FDuties.ApiKeepWarm = [this] { FKeepWarm.ApiKeepWarm(FConfig.Current(), FComService); };
  FDuties.ResetShortWindowCounters = [this] { FSupervision.ResetShortWindow(); };
  FDuties.ResetLongWindowCounters = [this] { FSupervision.ResetLongWindow(); };
  FDuties.ForgetLastAlert = [this] { FAlert.ForgetLastAlert(); };
  FDuties.RemoveOldStateFiles = [this] { FQueues.RemoveOldStateFiles(FConfig.Current()); };
}

void TAttendant::Duty(const char* name, const std::function<void()>& duty) {
  const auto start = std::chrono::steady_clock::now();
  try {
    duty();
  } catch (const std::exception& e) {
    const std::string text = std::string(name) + " failed: " + e.what();
    WriteLog(text);
    WriteEvent(kSource, text, EventType::Error, 5002);
  }
  FDutyTimes.emplace_back(name, std::chrono::steady_clock::now() - start);
}

void TAttendant::ReportOverrun(std::chrono::steady_clock::duration pass) const {
  if (pass <= kPassLimit) return;
  auto slowest = FDutyTimes;
  std::stable_sort(slowest.begin(), slowest.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string line =
      "Pass took " + std::to_string(Millis(pass)) + " ms, more than its second; slowest duties:";
  for (size_t i = 0; i < slowest.size() && i < kSlowestShown; ++i)
    line += std::string(i == 0 ? " " : ", ") + slowest[i].first + " " +
            std::to_string(Millis(slowest[i].second)) + " ms";
  WriteLog(line);
}

int TAttendant::RunAttendantPass() {
  FCurrentSecond = ToLocalTime(Now()).SecondOfDay();
  if (FCurrentSecond != FLastSecond) {
    FLastSecond = FCurrentSecond;
    RunDutiesOf(FCurrentSecond);
  }
  const int result = FPendingResult > 0 ? FPendingResult : kNoAction;
  FPendingResult = kNoAction;
  return result;
}

void TAttendant::RunDutiesOf(int s) {
  const auto start = std::chrono::steady_clock::now();
  FDutyTimes.clear();
  // The duties that judge age by the wall clock wait for their next slot when it
  // jumped since the last pass: their ages would be off by the jump.
  const bool clockJumped = FClockWatch.Check().has_value();
  const auto agedDuty = [&](const char* name, const std::function<void()>& duty) {
    if (clockJumped)
      WriteLog(std::string(name) + " skipped: the clock jumped");
    else
      Duty(name, duty);
  };
  Duty("Watchdog", [this] {
    FWatchdog.SetQueueCounts(FQueues.Counts());
    FWatchdog.Tick();
  });
  // Against the version the latest read found: a read that failed for it is
  // tried again by the schedule, not in every second.
  if (FWatchdog.ConfigVersion() > FConfig.ReadVersion()) {
    WriteLog("Service: Load updated service configuration");
    Duty("Configuration reload", FDuties.ReloadConfig);
  }
  Duty("Service supervision", [this] {
    std::string service;
    if (const int result = FDuties.SuperviseServices(service); result != kNoAction) {
      FPendingResult = result;
      FReportedService = service;
    }
  });
  const TScopedHttpDeadline clusterDeadline(start + kClusterShare);
  if ((s % 5 == 0 || FSyncPending) && FConfig.Current().UseElsStore)
    Duty("Configuration file synchronisation", [this] {
      FSyncPending = false;
      FSyncPending = FDuties.SyncConfigFiles();
    });
  if (s % 2 == 0) {
    WriteDebugLog("Check: Work queues");  // also when a pending result skips the count
    if (FPendingResult == kNoAction) Duty("Queue count", FDuties.CountQueues);
    Duty("Cluster health check", FDuties.CheckClusterHealth);
  }
  // The removal of old work documents may take its own ten seconds, every 30 min.
  const TScopedHttpDeadline noDeadline{std::chrono::steady_clock::time_point{}};
  if (s % 1800 == 0) agedDuty("Removal of old files", FDuties.RemoveOldFiles);
  // A round cut short by its budget goes on in the next second.
  if (s % 35 == 0 || FRequeuePending)
    agedDuty("Requeue", [this] {
      FRequeuePending = false;
      FRequeuePending = FDuties.RequeueFiles();
    });
  if (s % 120 == 0) Duty("Configuration reload", FDuties.ReloadConfig);
  if (s % 300 == 0) {
    Duty("API keep-warm", FDuties.ApiKeepWarm);
    Duty("Counter reset", FDuties.ResetShortWindowCounters);
  }
  if (s % 900 == 0) Duty("Counter reset", FDuties.ResetLongWindowCounters);
  if (s % 3600 == 0) Duty("Alert reset", FDuties.ForgetLastAlert);
  if (s % 7200 == 0) agedDuty("State file clean-up", FDuties.RemoveOldStateFiles);
  ReportOverrun(std::chrono::steady_clock::now() - start);
}

}  // namespace zev
