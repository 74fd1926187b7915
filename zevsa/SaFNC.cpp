/*
 * Starts, steps and stops the attendant's run. InitAttendant prepares directories, the log, the
 * console and the watchdog. RunAttendantPass works at most once per local second, and
 * CleanupAttendant closes the watchdog, console and log.
 */
#include "zevsa/SaFNC.h"

#include "common/ServiceConsole.h"
#include "common/ServiceLog.h"
#include "common/zevEventLog.h"
#include "common/zevGlobalConfig.h"
#include "platform/Clock.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

// The last local second of the day handled; -1 matches none, so the first pass after InitAttendant
// always runs.
int gLastSecond = -1;

}  // namespace

bool InitAttendant() {
  const TGlobalConfig& cfg = GlobalConfig();
  ForceDirectories(NativePath(cfg.TracesPath));
  OpenLog();
  WriteLog("Start TCP Daemon");
  try {
    ServiceConsole().Start(
        {"Zevlink System Attendent", cfg.ZevSysAtPort, cfg.AllowedRemoteIPs, cfg.MaxRemLogLines});
  } catch (const std::exception&) {
    // the attendant runs on without a console
  }
  ForceDirectories(NativePath(cfg.SmtpBadMailPath));
  gLastSecond = -1;
  return WatchdogOpen();
}

int RunAttendantPass() {
  const int second = ToLocalTime(Now()).SecondOfDay();
  if (second == gLastSecond) return 0;
  gLastSecond = second;
  WatchdogTick();
  // The global configuration is reread every two minutes, or sooner when the watchdog reports a
  // newer configuration version.
  if (second % 120 == 0 || WatchdogConfigVersion() > GlobalConfig().ActConfigVersion)
    ReadGlobalConfig();
  return 0;
}

bool CleanupAttendant() {
  WatchdogTick();
  WatchdogClose();
  ServiceConsole().Stop();
  CloseLog();
  return true;
}

}  // namespace zev
