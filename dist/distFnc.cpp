/*
 * Prepares the distributor, runs its per-pass housekeeping and releases it again, with two
 * file-level flags shared between these steps. A pass only ticks the watchdog once per wall-clock
 * second and reloads the global settings at each full minute. Cleanup closes the watchdog only
 * when InitDistribution got that far, and always closes the log.
 */
#include "dist/distFnc.h"

#include <stdexcept>

#include "common/ServiceLog.h"
#include "common/zevEventLog.h"
#include "common/zevGlobalConfig.h"
#include "common/ksLib2.h"
#include "platform/Clock.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

// -1 differs from every second of the day, so the first tick always fires.
int gLastSecond = -1;
bool gPrepared = false;

void CreateDirectory(const std::string& configured) {
  if (!ForceDirectories(NativePath(configured)))
    throw std::runtime_error("cannot create directory " + configured);
}

// Once per second of the day: the heartbeat; every full minute a reload.
void HousekeepingTick() {
  const int second = ToLocalTime(Now()).SecondOfDay();
  if (second == gLastSecond) return;
  gLastSecond = second;
  WatchdogTick();
  // Second 3600 (01:00:00) reloads; second 3601 does not.
  if (second % 60 == 0) ReadGlobalConfig();  // a failed reload keeps the service running
}

}  // namespace

bool InitDistribution() {
  const TGlobalConfig& cfg = GlobalConfig();
  // A version of 0 skips all preparation and still reports success; gPrepared stays false, so
  // cleanup leaves the watchdog alone.
  if (cfg.ActConfigVersion == 0) return true;
  try {
    TLogTiming& timing = LogTiming();
    timing.SessionTransaction = NewStampId();
    timing.GlobFreq = PerformanceFrequency();
    timing.GlobStartTime = PerformanceCounter();
    CreateDirectory(cfg.LogPath);
    CreateDirectory(cfg.TracesPath);
    OpenLog();
    WriteLog("Start Distribution");
    if (!WatchdogOpen()) {
      WriteLog("WatchdogOpen - error");
      return false;
    }
    gPrepared = true;
    return true;
  } catch (const std::exception& e) {
    WriteLog(std::string("InitDistribution: ") + e.what());
    return false;
  }
}

int ProcessNextMailFile() {
  HousekeepingTick();
  return 0;
}

bool CleanupDistribution() {
  if (gPrepared) {
    WatchdogTick();
    WatchdogClose();
  }
  CloseLog();
  return true;
}

}  // namespace zev
