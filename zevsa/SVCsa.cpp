#include "zevsa/SVCsa.h"

#include "platform/Version.h"
#include "zevsa/Attendant.h"

namespace zev {
namespace {

constexpr const char* kSource = "ZEVsa";

}  // namespace

std::string TZEVsa::Version() const { return kZevVersion; }

std::string TZEVsa::Description() const {
  return "Keeps the gateway running: supervises its services, counts and requeues the\n"
         "work queues, probes the APIs, mails alerts and removes old files.\n"
         "Settings: HKLM\\SOFTWARE\\ZU-Dudazida\\Global, ...\\ZEVsa and ...\\ZEVSvc.\n"
         "Console: the live log on ZevSysAtPort (default 4441), e.g. nc 127.0.0.1 4441.";
}

void TZEVsa::Execute(ServiceHost& host) {
  SystemPlatform platform(ProgramName());
  TAttendant attendant(platform.Services());
  attendant.Execute(host);
}

void TZEVsa::Stop(ServiceHost& host) {
  host.Terminate();
  WriteEvent(kSource, "Service stopped successfully", EventType::Information, 5000);
}

}  // namespace zev
