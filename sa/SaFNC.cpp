/*
 * Sets up and runs the attendant's periodic housekeeping: start-up creates the trace and bad-mail
 * directories and opens the log and watchdog, each pass acts at most once per second of the day,
 * and cleanup closes the watchdog and log.
 */
#include "sa/SaFNC.h"

#include "common/ServiceLog.h"
#include "common/zevEventLog.h"
#include "common/zevGlobalConfig.h"
#include "platform/Clock.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

// -1 matches no second of the day, so the first pass after InitAttendant always acts.
int gLastSecond = -1;

}  // namespace

bool InitAttendant() {
  const TGlobalConfig& cfg = GlobalConfig();
  ForceDirectories(NativePath(cfg.TracesPath));
  OpenLog();
  WriteLog("Start TCP Daemon");
  ForceDirectories(NativePath(cfg.SmtpBadMailPath));
  gLastSecond = -1;
  return WatchdogOpen();
}

int RunAttendantPass() {
  const int second = ToLocalTime(Now()).SecondOfDay();
  if (second == gLastSecond) return 0;
  gLastSecond = second;
  WatchdogTick();
  // Rereads the config at seconds 0, 120, 240 and so on, or sooner when the watchdog reports a
  // newer version.
  if (second % 120 == 0 || WatchdogConfigVersion() > GlobalConfig().ActConfigVersion)
    ReadGlobalConfig();
  return 0;
}

bool CleanupAttendant() {
  WatchdogTick();
  WatchdogClose();
  CloseLog();
  return true;
}

}  // namespace zev
