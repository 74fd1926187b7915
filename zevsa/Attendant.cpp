#include "zevsa/Attendant.h"

#include <chrono>
#include <iostream>

#include "platform/NativePath.h"
#include "platform/Version.h"

namespace zev {
namespace {

constexpr const char* kSource = "ZEVsa";

void Event(const std::string& text, EventType type, uint32_t id) {
  WriteEvent(kSource, text, type, id);
}

}  // namespace

TAttendant::TAttendant(const Platform& platform)
    : FPlatform(platform),
      FLog({"SA", false}, FConfig.Source()),
      FContext({&FPlatform.Time, &FPlatform.Events, &FLog}),
      FWatchdog(FPlatform.Store, {"ZEVsa", true, true}),
      FConsole(FLog) {}

TAttendant::~TAttendant() = default;

bool TAttendant::ReadConfig() {
  std::string error;
  if (FConfig.Read(FPlatform.Store.get(), &error)) return true;
  // Name the value, so the operator need not guess which one is wrong.
  std::cerr << "zevsa: " << error << "\n";
  WriteLog("Configuration error: " + error);
  return false;
}

void TAttendant::Execute(ServiceHost& host) {
  const bool configRead = ReadConfig();
  if (RegisterEventLog(FPlatform.Store.get(), kSource, FConfig.Current().EventMessageFile))
    Event("Event Initialize OK", EventType::Information, 5000);
  if (!configRead) {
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
  while (!host.Terminated()) {
    RunAttendantPass();
    host.ProcessRequests();
    FConsole.Poll();
    FConsole.RunOneFor(std::chrono::milliseconds(100));
  }
  try {
    CleanupAttendant();
  } catch (const std::exception&) {
    Event("Cleanup problem", EventType::Error, 5002);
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
  FLastSecond = -1;
  return FWatchdog.Open();
}

int TAttendant::RunAttendantPass() {
  const int second = ToLocalTime(Now()).SecondOfDay();
  if (second == FLastSecond) return 0;
  FLastSecond = second;
  FWatchdog.Tick();
  if (second % 120 == 0 || FWatchdog.ConfigVersion() > FConfig.Current().ActConfigVersion)
    FConfig.Read(FPlatform.Store.get());
  return 0;
}

bool TAttendant::CleanupAttendant() {
  FWatchdog.Tick();
  FWatchdog.Close();
  FConsole.Stop();
  FLog.Close();
  return true;
}

}  // namespace zev
