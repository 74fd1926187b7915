/*
 * Wires the system attendant into the service host. Execute obtains the system's service manager,
 * and without one it reports a start failure instead of running. Otherwise it builds the platform
 * and a TAttendant over both, and runs the attendant on the host until it returns. Stop ends the
 * host and logs the stop, and Check hands off to the shared settings check.
 */
#include "zevsa/SVCsa.h"

#include <iostream>

#include "common/SettingsCheckReport.h"
#include "platform/ServiceManager.h"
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
         "Console: the live log on ZevSysAtPort (default 4441), e.g. nc 127.0.0.1 4441.\n"
         "Services: ZEV_SERVICE_MANAGER names the manager of the supervised services:\n"
         "  systemd, supervisord:/path/to/supervisord.conf, or none; unset: systemd\n"
         "  when /run/systemd/system exists, otherwise none. Service ZEVdist is the\n"
         "  unit zevdist.service, or the supervisord program ZEVdist, unless the ZEVsa\n"
         "  settings DistributorUnit, CommunicationUnit, ActionUnit, ApiUnit or\n"
         "  ElasticsearchUnit name them otherwise. ZEV_SYSTEMD_BUS: the D-Bus address\n"
         "  of systemd's manager itself, instead of the system bus.";
}

void TZEVsa::Execute(ServiceHost& host) {
  Status status;
  // status is read only when no manager comes back; its message then goes both to the host and to
  // the event log.
  const std::unique_ptr<ServiceManager> services = SystemServiceManager(&status);
  if (!services) {
    // Without its service manager the attendant could restart nothing: refuse to
    // run rather than supervise in name only. The choice is a setting.
    host.StartFailed({"", status.message(), kExitConfig});
    WriteEvent(kSource, "Configuration error: " + status.message(), EventType::Error, 5002);
    return;
  }
  SystemPlatform platform(ProgramName());
  // attendant keeps references into platform and services; declared after them, it is destroyed
  // first when Execute returns.
  TAttendant attendant(platform.Services(), *services);
  attendant.Execute(host);
}

int TZEVsa::Check(bool all) { return RunSettingsCheck(kAttendantProgram, all, ProgramName()); }

void TZEVsa::Stop(ServiceHost& host) {
  host.Terminate();
  WriteEvent(kSource, "Service stopped successfully", EventType::Information, 5000);
}

}  // namespace zev
