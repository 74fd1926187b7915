// The attendant's construction, start-up, loop, reactions to result codes and
// clean-up. The schedule of its duties is in AttendantPass.cpp.
#include "zevsa/Attendant.h"

#include <chrono>
#include <iostream>
#include <utility>

#include "platform/NativePath.h"
#include "platform/Version.h"

namespace zev {
namespace {

constexpr const char* kSource = "ZEVsa";

void Event(const std::string& text, EventType type, uint32_t id) {
  WriteEvent(kSource, text, type, id);
}

}  // namespace

TAttendant::TAttendant(const Platform& platform, ServiceManager& services)
    : FPlatform(platform),
      FServices(services),
      FLog({"SA", false}, FConfig.Source()),
      FContext({&FPlatform.Time, &FPlatform.Events, &FLog}),
      FWatchdog(FPlatform.Store, {"ZEVsa", true, true, 5001, 5000}),
      FConsole(FLog),
      FServiceControl(FServices),
      FSupervision(FServiceControl, SupervisionHands()),
      FClockWatch(FPlatform.Time) {
  SetRealDuties();
}

TAttendant::~TAttendant() = default;

bool TAttendant::ReadConfig(std::string* error) {
  // Both readers run every time: a global value that cannot be read must not keep
  // the attendant's own keys from being read again. Each key is taken whole or
  // keeps its previous settings whole.
  Registry* store = FPlatform.Store.get();
  std::string globalError, ownError;
  const bool global = FConfig.Read(store, &globalError);
  const bool own =
      ReadAttendantConfig(store, FConfig.Current(), FAttendant, FComService, &ownError);
  FSupervision.NoteConfigRead();
  FSettingsReview.Review(store);
  return ReportConfigReads({{global, &globalError}, {own, &ownError}}, error, {kSource, 5001});
}

void TAttendant::Execute(ServiceHost& host) {
  if (!FPlatform.Store) {
    // Named on stderr by the platform already.
    Event("Settings store problem: " + FPlatform.StoreProblem, EventType::Error, 5002);
    host.SetExitCode(1);
    return;
  }
  if (!SettingsAllowStart(host, FPlatform.Store.get(), kAttendantSettings)) return;
  std::string error;
  const bool configRead = ReadConfig(&error);
  if (RegisterEventLog(FPlatform.Store.get(), kSource, FConfig.Current().EventMessageFile))
    Event("Event Initialize OK", EventType::Information, 5000);
  if (!configRead) {
    // Name the cause, so the operator need not guess which key or value is wrong.
    std::cerr << "zevsa: " << error << "\n";
    WriteLog("Configuration error: " + error);
    Event("Configuration error: " + error, EventType::Error, 5002);
    Event("Configuration problem", EventType::Error, 5002);
    host.SetExitCode(1);
    return;
  }
  Event("Config Loaded OK", EventType::Information, 5000);
  if (!InitAttendant() ||
      !SaveVersion(FPlatform.Store.get(), kSource, std::string("V ") + kZevVersion)) {
    Event("Initialize problem", EventType::Error, 104);
    host.SetExitCode(1);
    return;
  }
  Event("Init Service ok, now start processing", EventType::Information, 5000);
  // Only the stop request is ever posted: one waiting ends a duty's round early.
  FStopAsked = [&host] {
    return host.Terminated() || host.WaitForRequest(std::chrono::milliseconds(0));
  };
  while (!host.Terminated()) {
    if (ReactToResult(RunAttendantPass())) {
      host.SetExitCode(1);
      host.Terminate();
    }
    host.ProcessRequests();
    FConsole.Poll();
    if (!host.Terminated()) FConsole.RunOneFor(std::chrono::milliseconds(100));
  }
  try {
    CleanupAttendant();
  } catch (const std::exception&) {
    Event("Cleanup problem", EventType::Error, 5002);
  }
  FStopAsked = nullptr;
}

bool TAttendant::ReactToResult(int code) {
  switch (code) {
    case kNoAction:
      return false;
    case kServiceRestarted:
      Event("Automatic restart remote service: " + FReportedService, EventType::Information, 5000);
      return false;
    case kServiceStartFailed:
      Event("Remote service start problem: " + FReportedService, EventType::Warning, 5001);
      return false;
    case kServiceKilled:
      Event("Remote service automatic get killed" + FReportedService, EventType::Information, 5000);
      return false;
    case kServiceKillFailed:
      Event("Remote service automatic get killed" + FReportedService, EventType::Error, 5002);
      WriteLog("CheckSvcErr, please check permission!");
      return false;
    default:
      Event("Problem #" + std::to_string(code), EventType::Error, 5002);
      WriteLog("Unhandled function: " + std::to_string(code) + " Service now stop!");
      return true;
  }
}

bool TAttendant::InitAttendant() {
  const TGlobalConfig& cfg = FConfig.Current();
  ForceDirectories(NativePath(cfg.TracesPath));
  FLog.Open();
  WriteLog("Start TCP Daemon");
  try {
    FConsole.Start(
        {"Zevlink System Attendent", cfg.ZevSysAtPort, cfg.AllowedRemoteIPs, cfg.MaxRemLogLines});
  } catch (const std::exception& e) {
    // The attendant runs on without a console, but the operator must learn why.
    WriteLog(std::string("Console not started: ") + e.what());
  }
  ForceDirectories(NativePath(cfg.SmtpBadMailPath));
  FPendingResult = kNoAction;
  FReportedService.clear();
  FSyncPending = FRequeuePending = false;
  WriteLog("Service manager: " + FServices.Name());
  FSupervision.Reset();
  FQueues.Reset();
  FKeepWarm.Reset();
  FAlert.ForgetLastAlert();
  // The first pass with work comes with the next change of second.
  FCurrentSecond = FLastSecond = ToLocalTime(Now()).SecondOfDay();
  const bool ok = FWatchdog.Open();
  WriteLog("Init System Attendant Service successful");
  return ok;
}

bool TAttendant::CleanupAttendant() {
  FWatchdog.SetQueueCounts(FQueues.Counts());
  FWatchdog.Tick();
  FWatchdog.Close();
  FAlert.Stop(kAlertStopGrace);
  FConsole.Stop();
  FLog.Close();
  return true;
}

}  // namespace zev
