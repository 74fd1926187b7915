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

void Fail(ServiceHost& host, const std::string& text, uint32_t id) {
  WriteEvent(kSource, text, EventType::Error, id);
  std::this_thread::sleep_for(kFatalPause);
  host.SetExitCode(1);
}

}  // namespace

// After a pass: no pause when it took a file that has left the drop directory, so
// the next one is taken at once; a short pause when the file stayed (it is taken
// again, as the operators expect, but without spinning); otherwise sleep until
// the drop directory changes, a request arrives or the next second begins.
void TDistributor::RunLoop(ServiceHost& host) {
  DropWatch watch(FConsole.Context(), host.WakeFd());
  constexpr auto kConsolePollGap = std::chrono::milliseconds(10);
  auto lastPoll = std::chrono::steady_clock::time_point{};
  const auto retryWait = [](int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  };
  while (!host.Terminated()) {
    if (ReactToPassStatus(ProcessNextMailFile(), retryWait)) {
      host.SetExitCode(1);
      host.Terminate();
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

void TDistributor::Execute(ServiceHost& host) {
  // Named on stderr by the platform already.
  if (!FPlatform.Store)
    return Fail(host, "ZEVdistrib: settings store problem: " + FPlatform.StoreProblem, 102);
  if (!SettingsAllowStart(host, FPlatform.Store.get(), kDistributorSettings)) return;
  std::string error;
  if (!ReadConfig(&error)) {
    // Name the value, so the operator need not guess which one is wrong.
    std::cerr << "zevdist: " << error << "\n";
    WriteLog("Configuration error: " + error);
    WriteEvent(kSource, "ZEVdistrib: configuration error: " + error, EventType::Error, 102);
    return Fail(host, "ZEVdistrib: config problem", 102);
  }
  RegisterEventLog(FPlatform.Store.get(), kSource, FConfig.Current().EventMessageFile);
  FListener.SetNoticeHandler([this](const std::string& text) {
    // Called on a listener thread: the line is written by the service thread.
    asio::post(FConsole.Context(), [text] { WriteLog("SMTP listener: " + text); });
  });
  if (!InitDistribution() ||
      !SaveVersion(FPlatform.Store.get(), kSource, std::string("V ") + kZevVersion))
    return Fail(host, "ZEVdistrib: Initialize problem, SERVICE STOPPED", 104);
  WriteDebugLog("WD: Start master service loop");
  FLog.SetBatched(true);
  RunLoop(host);
  FLog.SetBatched(false);
  WriteDebugLog("WD: Stop master service loop");
  try {
    CleanupDistribution();
  } catch (const std::exception&) {
    Fail(host, "ZEVdistrib: cleanup server problem", 103);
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
