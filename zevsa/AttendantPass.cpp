// The attendant's check step: the duties due at each second of the day, in the
// order of the schedule.
#include <exception>

#include "common/ElasticSearchDAL.h"
#include "common/ksHttpFunctions.h"
#include "zevsa/Attendant.h"

namespace zev {
namespace {

constexpr const char* kSource = "ZEVsa";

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
  FDuties.SyncConfigFiles = [this] { FConfigSync.SyncConfigFiles(FConfig.Current()); };
  FDuties.CountQueues = [this] { FQueues.CountQueues(FConfig.Current()); };
  FDuties.ClusterHealth = [this] { return ClusterHealth(FConfig.Current().ELSConnectUrl); };
  FDuties.CheckClusterHealth = [this] { FSupervision.CheckClusterHealth(FConfig.Current()); };
  FDuties.CleanupWorkDocuments = [this](int days, std::string& response) {
    return DeleteOldWorkDocuments(FConfig.Current().ELSConnectUrl, days, response);
  };
  FDuties.RemoveOldFiles = [this] {
    RemoveOldFiles(FConfig.Current(), FAttendant, FDuties.CleanupWorkDocuments);
  };
  FDuties.RequeueFiles = [this] { FQueues.RequeueFiles(FConfig.Current()); };
  // A key that fails keeps its previous settings whole; ReadConfig logs why.
  FDuties.ReloadConfig = [this] { ReadConfig(); };
  FDuties.ApiKeepWarm = [this] { FKeepWarm.ApiKeepWarm(FConfig.Current(), FComService); };
  FDuties.ResetShortWindowCounters = [this] { FSupervision.ResetShortWindow(); };
  FDuties.ResetLongWindowCounters = [this] { FSupervision.ResetLongWindow(); };
  FDuties.ForgetLastAlert = [this] { FAlert.ForgetLastAlert(); };
  FDuties.RemoveOldStateFiles = [this] { FQueues.RemoveOldStateFiles(FConfig.Current()); };
}

void TAttendant::Duty(const char* name, const std::function<void()>& duty) {
  try {
    duty();
  } catch (const std::exception& e) {
    const std::string text = std::string(name) + " failed: " + e.what();
    WriteLog(text);
    WriteEvent(kSource, text, EventType::Error, 5002);
  }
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
  if (s % 5 == 0 && FConfig.Current().UseElsStore)
    Duty("Configuration file synchronisation", FDuties.SyncConfigFiles);
  if (s % 2 == 0) {
    WriteDebugLog("Check: Work queues");  // also when a pending result skips the count
    if (FPendingResult == kNoAction) Duty("Queue count", FDuties.CountQueues);
    Duty("Cluster health check", FDuties.CheckClusterHealth);
  }
  if (s % 1800 == 0) agedDuty("Removal of old files", FDuties.RemoveOldFiles);
  if (s % 35 == 0) agedDuty("Requeue", FDuties.RequeueFiles);
  if (s % 120 == 0) Duty("Configuration reload", FDuties.ReloadConfig);
  if (s % 300 == 0) {
    Duty("API keep-warm", FDuties.ApiKeepWarm);
    Duty("Counter reset", FDuties.ResetShortWindowCounters);
  }
  if (s % 900 == 0) Duty("Counter reset", FDuties.ResetLongWindowCounters);
  if (s % 3600 == 0) Duty("Alert reset", FDuties.ForgetLastAlert);
  if (s % 7200 == 0) agedDuty("State file clean-up", FDuties.RemoveOldStateFiles);
}

}  // namespace zev
