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
    host.SetExitCode(FPlatform.StoreExitCode);
    return;
  }
  if (!SettingsAllowStart(host, FPlatform.Store.get(), kAttendantSettings)) return;
  std::string error;
  const bool configRead = ReadConfig(&error);
  if (RegisterEventLog(FPlatform.Store.get(), kSource, FConfig.Current().EventMessageFile))
    Event("Event Initialize OK", EventType::Information, 5000);
  if (!configRead) {
    // Name the cause, so the operator need not guess which key or value is wrong.
    host.StartFailed({"", error, kExitConfig});
    WriteLog("Configuration error: " + error);
    Event("Configuration error: " + error, EventType::Error, 5002);
    Event("Configuration problem", EventType::Error, 5002);
    return;
  }
  Event("Config Loaded OK", EventType::Information, 5000);
  if (!Start(host)) return;
  // A posted request (a stop, or a signal's) ends a duty's round early; the
  // round goes on in the next second.
  FStopAsked = [&host] {
    return host.Terminated() || host.WaitForRequest(std::chrono::milliseconds(0));
  };
  host.SetControls({[this, &host] { Reload(host); }, [this] {
                      FLog.Open();
                      WriteLog("Trace file reopened on request (SIGUSR1 or SIGUSR2)");
                    }});
  while (!host.Terminated()) {
    host.Notify().KeepAlive();
    if (ReactToResult(RunAttendantPass())) {
      host.SetExitCode(kExitFailure);
      host.Terminate();
    }
    host.ProcessRequests();
    FConsole.Poll();
    if (!host.Terminated()) FConsole.RunOneFor(std::chrono::milliseconds(100));
  }
  host.SetControls({});
  try {
    CleanupAttendant();
  } catch (const std::exception&) {
    Event("Cleanup problem", EventType::Error, 5002);
  }
  FStopAsked = nullptr;
}

bool TAttendant::Start(ServiceHost& host) {
  if (InitAttendant() &&
      SaveVersion(FPlatform.Store.get(), kSource, std::string("V ") + kZevVersion)) {
    Event("Init Service ok, now start processing", EventType::Information, 5000);
    host.Notify().Ready("Supervising the gateway's services through " + FServices.Name());
    return true;
  }
  // Mostly a store that takes no writes (a full disk): a restart may work.
  const StartFailure failure = FStartFailure.value_or(
      StartFailure{"", "the version stamp cannot be written to the settings store"});
  host.StartFailed(failure);
  WriteLog("Start failed: " + failure.Text());
  Event("Start failed: " + failure.Text(), EventType::Error, 104);
  Event("Initialize problem", EventType::Error, 104);
  return false;
}

void TAttendant::Reload(ServiceHost& host) {
  host.Notify().Reloading();
  // The path a raised ActConfigVersion takes; a key that fails keeps its previous
  // settings, and ReadConfig logs why, with an event.
  WriteLog("Service: Load updated service configuration");
  if (ReadConfig()) WriteLog("Configuration reloaded (SIGHUP)");
  host.Notify().Ready("Supervising the gateway's services through " + FServices.Name());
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

// A folder the attendant writes that it cannot make is named, but it runs on: it
// is the gateway's last line of supervision.
void TAttendant::MakeFolder(const char* setting, const std::string& configured) {
  if (ForceDirectories(NativePath(configured))) return;
  const std::string text = std::string("Cannot create directory ") + configured + " (" +
                           NativePath(configured) + ") of " + setting;
  std::cerr << "zevsa: " << text << std::endl;
  WriteLog(text);
  Event(text, EventType::Warning, 5001);
}

bool TAttendant::InitAttendant() {
  const TGlobalConfig& cfg = FConfig.Current();
  FStartFailure.reset();
  MakeFolder("TracesPath", cfg.TracesPath);
  FLog.Open();
  WriteLog("Start TCP Daemon");
  try {
    FConsole.Start(
        {"Zevlink System Attendent", cfg.ZevSysAtPort, cfg.AllowedRemoteIPs, cfg.MaxRemLogLines});
  } catch (const std::exception& e) {
    // The attendant runs on without a console, but the operator must learn why.
    const std::string text =
        "Console not started on ZevSysAtPort " + cfg.ZevSysAtPort + ": " + e.what();
    std::cerr << "zevsa: " << text << std::endl;
    WriteLog(text);
    Event(text, EventType::Warning, 5001);
  }
  MakeFolder("SmtpBadMailPath", cfg.SmtpBadMailPath);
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
  if (!ok) FStartFailure = StartFailure{"", FWatchdog.OpenProblem()};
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
