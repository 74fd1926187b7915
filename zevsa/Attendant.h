// Attendant: the system attendant as one object that owns its state and parts -
// the configuration, the log, the watchdog, the console and the schedule's
// counters. The platform services come in once (a test hands in a manual clock and
// a temporary store); the object installs the clock, the event sink and its log
// process-wide for the units that stamp, report and log (common/ServiceContext.h).
//
// The steps keep their names: InitAttendant, RunAttendantPass (the check step,
// which works at most once per second of the day), CleanupAttendant.
//
// Threads: the service thread only.
#pragma once

#include <string>

#include "common/ServiceConsole.h"
#include "common/ServiceContext.h"
#include "common/ServiceLog.h"
#include "common/zevEventLog.h"
#include "common/zevGlobalConfig.h"
#include "platform/Platform.h"
#include "platform/ServiceHost.h"

namespace zev {

class TAttendant {
 public:
  explicit TAttendant(const Platform& platform);
  ~TAttendant();
  TAttendant(const TAttendant&) = delete;
  TAttendant& operator=(const TAttendant&) = delete;

  // The whole service run on the host's service thread: configuration, event log,
  // start-up, version stamp, the check loop until the host terminates, clean-up.
  void Execute(ServiceHost& host);

  // Opens the log, starts the console, resets the schedule and opens the watchdog.
  bool InitAttendant();
  // One pass of the check step; does work at most once per second of the day.
  // Returns the result code (0: no action).
  int RunAttendantPass();
  // Last watchdog values, releases the key, stops the console, closes the log.
  // Always true.
  bool CleanupAttendant();

  const TGlobalConfig& Config() const { return FConfig.Current(); }
  TServiceLog& Log() { return FLog; }

 private:
  bool ReadConfig();

  const Platform FPlatform;
  TGlobalConfigStore FConfig;
  TServiceLog FLog;
  TScopedServiceContext FContext;
  TWatchdog FWatchdog;
  TServiceConsole FConsole;
  int FLastSecond = -1;
};

}  // namespace zev
