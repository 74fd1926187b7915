// Attendant: the system attendant as one object that owns its state and parts -
// the configurations, the log, the watchdog, the console, the duties' state and the
// schedule's counters. The platform services come in once (a test hands in a
// manual clock and a temporary store); the object installs the clock, the event
// sink and its log process-wide for the units that stamp, report and log
// (common/ServiceContext.h).
//
// The steps keep their names: InitAttendant, RunAttendantPass (the check step: at
// most once per second of the day it runs the duties due at that second, in the
// order of the schedule), ReactToResult, CleanupAttendant.
//
// Each duty is timed; a pass that takes longer than its second is logged with the
// duties that took the time. The duties that work through long lists (the
// configuration file synchronisation, the requeueing) do a budget's worth per pass
// and go on in the next second until their round is through; the service's stop
// request ends them between two files.
//
// Threads: the service thread; the alert mail goes out from its sender's worker,
// which the clean-up stops within a bounded grace. Failure: an error inside one
// duty is logged with an event and the other duties go on - the attendant is the
// gateway's last line of supervision, so one bad value must not end it. A store it
// cannot open or read at start-up ends the start; a pass in which the wall clock
// jumped skips the duties that judge age by it (ClockWatch).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/ServiceConsole.h"
#include "common/ServiceContext.h"
#include "common/ServiceLog.h"
#include "common/SettingsCheckReport.h"
#include "common/zevEventLog.h"
#include "common/zevGlobalConfig.h"
#include "platform/Platform.h"
#include "platform/ServiceHost.h"
#include "zevsa/AlertMail.h"
#include "zevsa/ApiKeepWarm.h"
#include "zevsa/ClockWatch.h"
#include "zevsa/ConfigSync.h"
#include "zevsa/OldFiles.h"
#include "zevsa/SaCONFIG.h"
#include "zevsa/ServiceSupervision.h"
#include "zevsa/WorkQueues.h"

namespace zev {

// Result codes of a pass, set by the supervision of the gateway's services.
enum TAttendantResult : int {
  kNoAction = 0,
  kServiceRestarted = 3,
  kServiceStartFailed = 4,
  kServiceKilled = 5,
  kServiceKillFailed = 6,
};

// The duties the schedule calls, in the schedule's order. Each is the real duty
// after construction; a test may stand in for any of them.
struct TAttendantDuties {
  // Returns a result code and names the service it concerns.
  std::function<int(std::string& service)> SuperviseServices;
  // True when the round is not through: the next second goes on with it.
  std::function<bool()> SyncConfigFiles;
  std::function<void()> CountQueues;
  std::function<void()> CheckClusterHealth;
  std::function<void()> RemoveOldFiles;
  // True when the round is not through: the next second goes on with it.
  std::function<bool()> RequeueFiles;
  std::function<void()> ReloadConfig;
  std::function<void()> ApiKeepWarm;
  std::function<void()> ResetShortWindowCounters;
  std::function<void()> ResetLongWindowCounters;
  std::function<void()> ForgetLastAlert;
  std::function<void()> RemoveOldStateFiles;
  // Deletes old work documents in the cluster (used by RemoveOldFiles).
  TWorkDocumentCleanup CleanupWorkDocuments;
  // The cluster's health text (used by CheckClusterHealth): "OK:" status ":"
  // pending tasks ":" in-flight fetches, or "ERROR:" and the reason.
  std::function<std::string()> ClusterHealth;
};

// How the attendant reports on its settings (common/SettingsCheckReport.h).
inline constexpr TDaemonSettings kAttendantSettings{kAttendantProgram, "zevsa", "ZEVsa", 5002,
                                                    5001, "Configuration problem"};

class TAttendant {
 public:
  // services: the service control manager of the gateway's services; it must
  // outlive the attendant.
  TAttendant(const Platform& platform, ServiceManager& services);
  ~TAttendant();
  TAttendant(const TAttendant&) = delete;
  TAttendant& operator=(const TAttendant&) = delete;

  // The whole service run on the host's service thread: configuration, event log,
  // start-up, version stamp, the check loop until the host terminates, clean-up.
  void Execute(ServiceHost& host);

  // Reads the global configuration, then the attendant's and the communication
  // service's keys, every key each time, each whole or not at all. False when one
  // failed; with error null (a reload) each failure is logged, otherwise *error
  // names every failing value.
  bool ReadConfig(std::string* error = nullptr);
  // Opens the log, starts the console, resets the duties' state and the schedule,
  // opens the watchdog. False when the watchdog cannot be opened; StartProblem()
  // then says why.
  bool InitAttendant();
  const std::optional<StartFailure>& StartProblem() const { return FStartFailure; }
  // SIGHUP: the settings read again now, as a raised ActConfigVersion has them
  // read; the outcome is logged (a failure with an event, by ReadConfig).
  void Reload(ServiceHost& host);
  // One pass of the check step; does work at most once per second of the day.
  // Returns the result code of the pass (kNoAction when none).
  int RunAttendantPass();
  // Writes the event of a result code. True when the code is unknown and the
  // attendant must stop.
  bool ReactToResult(int code);
  // Last watchdog values, releases the key, stops the alert mail (what is queued
  // gets kAlertStopGrace), stops the console, closes the log. Always true.
  bool CleanupAttendant();

  // A smart host that answers takes an alert in well under a second; one that
  // stalls must not hold the stop near the service manager's stop time-out.
  static constexpr std::chrono::seconds kAlertStopGrace{2};

  TAttendantDuties& Duties() { return FDuties; }
  const TGlobalConfig& Config() const { return FConfig.Current(); }
  const TAttendantConfig& AttendantConfig() const { return FAttendant; }
  const TComServiceConfig& ComServiceConfig() const { return FComService; }
  TWorkQueues& Queues() { return FQueues; }
  TAlertMail& Alerts() { return FAlert; }
  TServiceLog& Log() { return FLog; }

 private:
  void SetRealDuties();
  // Start-up, version stamp and readiness; false (reported) when the start failed.
  bool Start(ServiceHost& host);
  void MakeFolder(const char* setting, const std::string& configured);
  // What the supervision acts through: the port probe, the cluster's health (a
  // duty, so a test stands in) and the alert.
  TSupervisionHands SupervisionHands();
  void RunDutiesOf(int second);
  // Runs one duty and notes its time; an error is logged with an event and the pass
  // goes on.
  void Duty(const char* name, const std::function<void()>& duty);
  // One line when the pass took longer than its second: its time and the slowest
  // duties with theirs.
  void ReportOverrun(std::chrono::steady_clock::duration pass) const;

  const Platform FPlatform;
  ServiceManager& FServices;
  TGlobalConfigStore FConfig;
  TAttendantConfig FAttendant;
  TComServiceConfig FComService;
  TServiceLog FLog;
  TScopedServiceContext FContext;
  TWatchdog FWatchdog;
  TServiceConsole FConsole;
  TWorkQueues FQueues;
  TApiKeepWarm FKeepWarm;
  TAlertMail FAlert;
  TConfigSync FConfigSync;
  TServiceControl FServiceControl;
  TServiceSupervision FSupervision;
  TAttendantDuties FDuties;
  TClockWatch FClockWatch;
  TSettingsReview FSettingsReview{kAttendantSettings};
  int FCurrentSecond = -1;
  int FLastSecond = -1;
  int FPendingResult = kNoAction;
  std::string FReportedService;
  // Rounds that go on in the next second.
  bool FSyncPending = false;
  bool FRequeuePending = false;
  // The service host's stop request, as the budgeted duties ask for it.
  TStopAsked FStopAsked;
  std::vector<std::pair<const char*, std::chrono::steady_clock::duration>> FDutyTimes;
  std::optional<StartFailure> FStartFailure;  // why the latest start-up failed
};

}  // namespace zev
