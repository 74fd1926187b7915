/*
 * Runs the distributor as a service. Execute reads the global settings, registers the event source
 * and prepares distribution. It then loops through a pass, the pending requests and a short wait
 * until the host is terminated, and cleans up at the end. Every failure goes through Fail, which
 * writes an error event, waits two seconds and sets exit code 1.
 */
#include "dist/svcDist.h"

#include <chrono>
#include <thread>

#include "common/ServiceLog.h"
#include "common/zevEventLog.h"
#include "common/zevGlobalConfig.h"
#include "dist/distFnc.h"

namespace zev {
namespace {

constexpr const char* kSource = "ZEVdist";

void Fail(ServiceHost& host, const std::string& text, uint32_t id) {
  WriteEvent(kSource, text, EventType::Error, id);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  host.SetExitCode(1);
}

}  // namespace

std::string TZEVdist::Version() const { return "7.70"; }

std::string TZEVdist::Description() const {
  return "Takes the mail files of the SMTP drop directory, converts each into job files\n"
         "for the communication service and archives, deletes or sets the mail aside.\n"
         "Settings: HKLM\\SOFTWARE\\ZU-Dudazida\\Global and ...\\ZEVdistrib.";
}

void TZEVdist::Execute(ServiceHost& host) {
  // Must come before RegisterEventLog, whose message file is built from the BinPath this read
  // sets.
  if (!ReadGlobalConfig()) return Fail(host, "ZEVdistrib: config problem", 102);
  RegisterEventLog(kSource, GlobalConfig().EventMessageFile);
  // SaveVersion runs only after InitDistribution succeeds. A failure here returns without calling
  // CleanupDistribution.
  if (!InitDistribution() || !SaveVersion())
    return Fail(host, "ZEVdistrib: Initialize problem, SERVICE STOPPED", 104);
  if (GlobalConfig().Debug) WriteLog("WD: Start master service loop");
  while (!host.Terminated()) {
    ProcessNextMailFile();
    host.ProcessRequests();
    // With this 1 ms wait the loop passes many times a second, while HousekeepingTick still acts
    // at most once per second.
    host.WaitForRequest(std::chrono::milliseconds(1));
  }
  if (GlobalConfig().Debug) WriteLog("WD: Stop master service loop");
  try {
    CleanupDistribution();
  } catch (const std::exception&) {
    Fail(host, "ZEVdistrib: cleanup server problem", 103);
  }
}

void TZEVdist::Stop(ServiceHost& host) {
  WriteEvent(kSource, "Service stop command successful", EventType::Information, 4000);
  host.Terminate();
}

}  // namespace zev
