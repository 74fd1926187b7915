#include "zevsa/SVCsa.h"

#include <chrono>

#include "common/ServiceConsole.h"
#include "common/ServiceLog.h"
#include "common/zevEventLog.h"
#include "common/zevGlobalConfig.h"
#include "zevsa/SaFNC.h"

namespace zev {
namespace {

constexpr const char* kSource = "ZEVsa";

void Event(const std::string& text, EventType type, uint32_t id) {
  WriteEvent(kSource, text, type, id);
}

}  // namespace

std::string TZEVsa::Description() const {
  return "Keeps the gateway running: supervises its services, counts and requeues the\n"
         "work queues, probes the APIs, mails alerts and removes old files.\n"
         "Settings: HKLM\\SOFTWARE\\ZU-Dudazida\\Global, ...\\ZEVsa and ...\\ZEVSvc.\n"
         "Console: the live log on ZevSysAtPort (default 4441), e.g. nc 127.0.0.1 4441.";
}

void TZEVsa::Execute(ServiceHost& host) {
  const bool configRead = ReadGlobalConfig();
  if (RegisterEventLog(kSource, GlobalConfig().EventMessageFile))
    Event("Event Initialize OK", EventType::Information, 5000);
  if (!configRead) {
    Event("Configuration problem", EventType::Error, 5002);
    host.SetExitCode(1);
    return;
  }
  Event("Config Loaded OK", EventType::Information, 5000);
  if (!InitAttendant() || !SaveVersion()) {
    Event("Initialize problem", EventType::Error, 104);
    host.SetExitCode(1);
    return;
  }
  Event("Init Service ok, now start processing", EventType::Information, 5000);
  while (!host.Terminated()) {
    RunAttendantPass();
    host.ProcessRequests();
    ServiceConsole().Poll();
    ServiceConsole().RunOneFor(std::chrono::milliseconds(100));
  }
  try {
    CleanupAttendant();
  } catch (const std::exception&) {
    Event("Cleanup problem", EventType::Error, 5002);
  }
}

void TZEVsa::Stop(ServiceHost& host) {
  host.Terminate();
  Event("Service stopped successfully", EventType::Information, 5000);
}

}  // namespace zev
