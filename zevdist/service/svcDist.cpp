#include "zevdist/service/svcDist.h"

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

#include <asio/post.hpp>

#include "platform/NativePath.h"
#include "platform/Version.h"
#include "zevdist/service/DropWatch.h"
#include "zevdist/service/Distributor.h"

namespace zev {
namespace {

constexpr const char* kSource = "ZEVdist";
constexpr auto kFatalPause = std::chrono::milliseconds(2000);
// While nothing is configured, the store is looked at this often (and at once on
// SIGHUP).
constexpr auto kConfigurationLook = std::chrono::seconds(1);

void Fail(ServiceHost& host, const std::string& text, uint32_t id, int exitCode) {
  WriteEvent(kSource, text, EventType::Error, id);
  std::this_thread::sleep_for(kFatalPause);
  host.SetExitCode(exitCode);
}

// ActConfigVersion as the store holds it now; 0 when absent or unreadable (the
// full read that follows names a value it cannot read).
int32_t StoredConfigVersion(Registry& store) {
  try {
    if (store.ValueExists(kGlobalKey, "ActConfigVersion"))
      return static_cast<int32_t>(store.ReadDword(kGlobalKey, "ActConfigVersion"));
  } catch (const std::exception&) {
  }
  return 0;
}

}  // namespace

// After a pass: no pause when it took a file that has left the drop directory, so
// the next one is taken at once; a short pause when the file stayed (it is taken
// again, as the operators expect, but without spinning); otherwise sleep until
// the drop directory changes, a request arrives or the next second begins. Each
// round tells systemd's watchdog the loop is alive.
void TDistributor::RunLoop(ServiceHost& host) {
  DropWatch watch(FConsole.Context(), host.WakeFd());
  constexpr auto kConsolePollGap = std::chrono::milliseconds(10);
  auto lastPoll = std::chrono::steady_clock::time_point{};
  const auto retryWait = [](int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  };
  while (!host.Terminated()) {
    host.Notify().KeepAlive();
    const TPassStatus status = ProcessNextMailFile();
    {
      // The pass's events carry the transaction of the mail it took.
      const TScopedEventContext mail(
          {FWorker.LastFile.empty() ? std::string() : FLog.Timing().SessionTransaction});
      if (ReactToPassStatus(status, retryWait)) {
        host.SetExitCode(kExitFailure);
        host.Terminate();
      }
    }
    host.ProcessRequests();
    // Console peers are served every few milliseconds while mail flows, not after
    // every mail; an idle loop serves them as they come (WaitForWork).
    if (const auto now = std::chrono::steady_clock::now(); now - lastPoll >= kConsolePollGap) {
      FConsole.Poll();
      lastPoll = now;
    }
    // The lines of a pass whose mail has left go out with the next mail's (its
    // conversion begins with a write), so a mail costs one write; before any wait
    // they go out here.
    if (FWorker.LastFile.empty() || FWorker.LastFileStayed) FLog.Flush();
    if (host.Terminated()) break;
    if (!FWorker.LastFile.empty()) {
      if (FWorker.LastFileStayed) host.WaitForRequest(std::chrono::milliseconds(1));
      continue;
    }
    watch.Follow(NativePath(FConfig.Current().SmtpMailDropPath));
    watch.WaitForWork();
  }
}

// A fresh install has saved no settings: the distributor says so once, in its
// trace and with an event, and looks each second (and at once on SIGHUP) until
// ActConfigVersion appears; then it reads its settings and starts, as a restart
// would have.
bool TDistributor::WaitForConfiguration(ServiceHost& host) {
  const std::string text =
      "Waiting for ActConfigVersion: no configuration has been saved yet; the service "
      "starts its work when it is set";
  ForceDirectories(NativePath(FConfig.Current().TracesPath));
  FLog.Open();
  WriteLog(text);
  WriteEvent(kSource, "ZEVdistrib: " + text, EventType::Warning, 4006);
  host.Notify().Ready("Waiting for ActConfigVersion (no configuration saved yet)");
  host.SetControls({[] { WriteLog("SIGHUP: looking for ActConfigVersion now"); },
                    [this] { FLog.Open(); }});
  int32_t version = 0;
  while (!host.Terminated()) {
    host.Notify().KeepAlive();
    version = StoredConfigVersion(*FPlatform.Store);
    if (version != 0) break;
    host.WaitForRequest(kConfigurationLook);
    host.ProcessRequests();
  }
  host.SetControls({});
  if (host.Terminated()) return false;
  WriteLog("ActConfigVersion " + std::to_string(version) + " found: starting");
  if (!SettingsAllowStart(host, FPlatform.Store.get(), kDistributorSettings)) return false;
  std::string error;
  if (!ReadConfig(&error)) {
    FailStart(host, {"", error, kExitConfig}, true);
    return false;
  }
  return true;
}

void TDistributor::FailStart(ServiceHost& host, const StartFailure& failure, bool settings) {
  host.StartFailed(failure);
  if (settings) {
    WriteLog("Configuration error: " + failure.Text());
    WriteEvent(kSource, "ZEVdistrib: configuration error: " + failure.Text(), EventType::Error,
               102);
    return Fail(host, "ZEVdistrib: config problem", 102, failure.ExitCode);
  }
  WriteLog("Start failed: " + failure.Text());
  WriteEvent(kSource, "ZEVdistrib: start failed: " + failure.Text(), EventType::Error, 104);
  Fail(host, "ZEVdistrib: Initialize problem, SERVICE STOPPED", 104, failure.ExitCode);
}

void TDistributor::ReportConsoleProblem(const char* setting, const std::string& port,
                                        const std::string& cause) {
  const std::string text =
      std::string("Console not started on ") + setting + " " + port + ": " + cause;
  WriteLog(text);
  std::cerr << "zevdist: " << text << std::endl;
  WriteEvent(kSource, "ZEVdistrib: " + text, EventType::Warning, 104);
}

// The drop directory as this machine names it: systemd drops the backslashes of
// a configured path.
std::string TDistributor::ServingStatus() const {
  const TGlobalConfig& c = FConfig.Current();
  std::string status = "Taking mail from " + NativePath(c.SmtpMailDropPath);
  if (FWorker.ListenerStarted)
    status += ", SMTP on port " + std::to_string(FListener.Port());
  return status;
}

bool TDistributor::Start(ServiceHost& host) {
  bool prepared = false;
  try {
    prepared = InitDistribution();
  } catch (const StartError& e) {
    // A directory that cannot be made: named like every other failed start.
    FStartFailure = e.Failure();
  }
  if (prepared && SaveVersion(FPlatform.Store.get(), kSource, std::string("V ") + kZevVersion)) {
    host.Notify().Ready(ServingStatus());
    return true;
  }
  FailStart(host,
            FStartFailure.value_or(StartFailure{
                "", "the version stamp cannot be written to the settings store"}),
            false);
  return false;
}

void TDistributor::Reload(ServiceHost& host) {
  host.Notify().Reloading();
  // A key that fails keeps its previous record; ReadConfig logs why, with an event.
  if (ReadConfig()) WriteLog("Configuration reloaded (SIGHUP)");
  host.Notify().Ready(ServingStatus());
}

void TDistributor::Execute(ServiceHost& host) {
  if (!FPlatform.Store)  // named on stderr by the platform already
    return Fail(host, "ZEVdistrib: settings store problem: " + FPlatform.StoreProblem, 102,
                FPlatform.StoreExitCode);
  if (!SettingsAllowStart(host, FPlatform.Store.get(), kDistributorSettings)) return;
  std::string error;
  // Names the value, so the operator need not guess which one is wrong.
  if (!ReadConfig(&error)) return FailStart(host, {"", error, kExitConfig}, true);
  RegisterEventLog(FPlatform.Store.get(), kSource, FConfig.Current().EventMessageFile);
  FListener.SetNoticeHandler([this](const std::string& text) {
    // Called on a listener thread: the line is written by the service thread.
    asio::post(FConsole.Context(), [text] { WriteLog("SMTP listener: " + text); });
  });
  if (FConfig.Current().ActConfigVersion == 0) {
    // The stamp says which version runs, configured or not.
    SaveVersion(FPlatform.Store.get(), kSource, std::string("V ") + kZevVersion);
    if (!WaitForConfiguration(host)) return;
  }
  if (!Start(host)) return;
  host.SetControls({[this, &host] { Reload(host); }, [this] {
                      FLog.Open();
                      WriteLog("Trace file reopened on request (SIGUSR1 or SIGUSR2)");
                    }});
  WriteDebugLog("WD: Start master service loop");
  FLog.SetBatched(true);
  RunLoop(host);
  FLog.SetBatched(false);
  host.SetControls({});
  WriteDebugLog("WD: Stop master service loop");
  try {
    CleanupDistribution();
  } catch (const std::exception&) {
    Fail(host, "ZEVdistrib: cleanup server problem", 103, kExitFailure);
  }
}

std::string TZEVdist::Version() const { return kZevVersion; }

std::string TZEVdist::Description() const {
  return "Takes the mail files of the SMTP drop directory, converts each into job files\n"
         "for the communication service and archives, deletes or sets the mail aside.\n"
         "With SmtpListener set it receives the mail itself on SmtpListenerPort (2525).\n"
         "Settings: HKLM\\SOFTWARE\\ZU-Dudazida\\Global and ...\\ZEVdistrib.\n"
         "Console: the live log on ZevDistPort (default 4442), e.g. nc 127.0.0.1 4442.";
}

void TZEVdist::Execute(ServiceHost& host) {
  SilenceStandardOutput();
  SystemPlatform platform(ProgramName());
  TDistributor distributor(platform.Services());
  distributor.Execute(host);
}

int TZEVdist::Check(bool all) {
  return RunSettingsCheck(kDistributorProgram, all, ProgramName());
}

void TZEVdist::Stop(ServiceHost& host) {
  host.Terminate();
  WriteEvent(kSource, "Service stop command successful", EventType::Information, 4000);
}

}  // namespace zev
