#include "zevsa/SVCsa.h"

#include <iostream>

#include "platform/HomeRegistry.h"
#include "platform/Version.h"
#include "zevsa/Attendant.h"

namespace zev {
namespace {

constexpr const char* kSource = "ZEVsa";

void Event(const std::string& text, EventType type, uint32_t id) {
  WriteEvent(kSource, text, type, id);
}

}  // namespace

std::string TZEVsa::Version() const { return kZevVersion; }

std::string TZEVsa::Description() const {
  return "Keeps the gateway running: supervises its services, counts and requeues the\n"
         "work queues, probes the APIs, mails alerts and removes old files.\n"
         "Settings: HKLM\\SOFTWARE\\ZU-Dudazida\\Global, ...\\ZEVsa and ...\\ZEVSvc.\n"
         "Console: the live log on ZevSysAtPort (default 4441), e.g. nc 127.0.0.1 4441.";
}

void TZEVsa::Execute(ServiceHost& host) {
  Status status;
  std::shared_ptr<Registry> store = OpenHomeRegistry(&status);
  // Defaults stand in for an unreadable store, but the operator must learn why.
  if (!store) std::cerr << "settings store unavailable, using defaults: " << status.message() << "\n";
  const SystemClock clock;
  SystemEventSink events;
  TAttendant attendant(Platform{clock, events, std::move(store)});
  attendant.Execute(host);
}

void TZEVsa::Stop(ServiceHost& host) {
  host.Terminate();
  Event("Service stopped successfully", EventType::Information, 5000);
}

}  // namespace zev
