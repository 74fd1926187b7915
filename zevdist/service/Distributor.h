// Distributor: the distribution service as one object that owns its state and its
// parts - both configurations, the SMTP rules, the log, the watchdog, the console,
// the SMTP listener and the worker's counters. The platform services come in once
// (a test hands in a manual clock and a temporary store); the object installs the
// clock, the event sink and its log process-wide for the units that stamp, report
// and log (see common/ServiceContext.h).
//
// The steps keep their names: InitDistribution (start-up preparation),
// ProcessNextMailFile (one pass over the drop directory, then the housekeeping
// tick), ReactToPassStatus (events and the retry rule), CleanupDistribution.
//
// Threads: everything runs on the service thread, except the listener's sessions,
// which read the configuration through snapshots only. Errors inside a step are
// caught at the step's edge, logged and turned into the pass status; only a
// directory that cannot be created at start-up raises.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/ElasticSearchDAL.h"
#include "common/EventThrottle.h"
#include "common/ServiceConsole.h"
#include "common/ServiceContext.h"
#include "common/ServiceLog.h"
#include "common/SettingsCheckReport.h"
#include "common/zevEventLog.h"
#include "common/zevGlobalConfig.h"
#include "platform/AtomicFile.h"
#include "platform/Platform.h"
#include "platform/ServiceHost.h"
#include "zevdist/convert/ConvertContext.h"
#include "zevdist/convert/MailFilter.h"
#include "zevdist/convert/SmtpRules.h"
#include "zevdist/service/CommitRecord.h"
#include "zevdist/service/DistribConfig.h"
#include "zevdist/service/DropQueue.h"
#include "zevdist/service/StorageGate.h"
#include "zevdist/smtp/uServerModule.h"

namespace zev {

// Pass statuses; the numbers are the identifiers of the events written for them.
enum class TPassStatus : int32_t {
  Ok = 0,
  Retry = 1,
  FileNotFound = 2,
  ConvertError = 3,
  ArchiveError = 4,
  MoveError = 5,
  DeletedByRule = 6,
  Spam = 8,
  InvalidSender = 11,
  ClusterLost = 20,
};

// The pieces the worker calls that a test may stand in for: the conversion and the
// cluster store (whose answers begin with "OK" or contain "ERROR:"). A cluster part
// left empty is the real request, bound to the distributor's ELSConnectUrl.
struct TDistParts {
  std::function<TConvertResult(const std::string& mailFile, const TConvertContext&)> Convert;
  std::function<std::string()> ClusterHealth;
  std::function<std::string()> CheckIndexes;
  std::function<bool()> ConfigIndexPresent;
  std::function<std::vector<std::string>()> ClusterNodes;
  // Stores the work document of one job file; true when stored (an error raised is
  // logged by the caller).
  std::function<bool(const TMessageES&)> SaveWorkDocument;
};

// The real conversion, and the cluster parts left to the distributor.
TDistParts DefaultDistParts();

// The worker's counters.
struct TDistWorker {
  int32_t RetryCount = 0;
  int32_t CurrentSecond = 0;
  int32_t LastSecond = 0;
  bool SecondTick = false;
  TimePoint ClockSecond{};  // the clock's whole second at the latest tick
  // The mail file the latest pass took up ("" when the drop directory had none).
  std::string LastFile;
  // The latest pass left its mail file in place.
  bool LastFileStayed = false;
  bool Prepared = false;  // InitDistribution got past its ActConfigVersion test
  bool ConsoleStarted = false;
  bool ListenerStarted = false;
};

// How the distributor reports on its settings (common/SettingsCheckReport.h).
inline constexpr TDaemonSettings kDistributorSettings{kDistributorProgram, "zevdist", "ZEVdist",
                                                      102, 102, "ZEVdistrib: config problem"};

class TDistributor {
 public:
  explicit TDistributor(const Platform& platform, TDistParts parts = DefaultDistParts());
  ~TDistributor();
  TDistributor(const TDistributor&) = delete;
  TDistributor& operator=(const TDistributor&) = delete;

  // The whole service run on the host's service thread: configuration, event log,
  // start-up, version stamp, the worker loop until the host terminates, clean-up.
  void Execute(ServiceHost& host);

  // Reads both configurations: both keys every time, each whole or not at all.
  // False when a value has an unfitting type; with error null (a reload) each
  // failure is logged, otherwise *error names every failing value. New findings
  // of the settings check are logged too (TSettingsReview).
  bool ReadConfig(std::string* error = nullptr);
  // Start-up preparation. True when the service may run; otherwise StartProblem()
  // names the setting and the cause. Throws StartError when a directory cannot be
  // created.
  bool InitDistribution();
  const std::optional<StartFailure>& StartProblem() const { return FStartFailure; }
  // One pass: at most one mail file, then the housekeeping tick.
  TPassStatus ProcessNextMailFile();
  // The once-per-second work (heartbeat, minute reload, cluster health).
  void HousekeepingTick();
  // Writes the status's event and applies the retry rule; wait(ms) performs the
  // retry pause. True when the status is fatal and the service must stop.
  bool ReactToPassStatus(TPassStatus status, const std::function<void(int ms)>& wait);
  // Releases what start-up acquired. Always true.
  bool CleanupDistribution();

  // SIGHUP: both keys read again now, as the minute's reload reads them; the
  // outcome is logged (a failure with an event, by ReadConfig).
  void Reload(ServiceHost& host);

  const TGlobalConfig& Config() const { return FConfig.Current(); }
  const TDistribConfig& DistConfig() const { return FDist; }
  const TSmtpRules& Rules() const { return FRules; }
  const TDistWorker& Worker() const { return FWorker; }
  TServiceLog& Log() { return FLog; }
  TServerModul& Listener() { return FListener; }

  // A mail file the pass took up.
  struct TMailFile {
    std::string Name;        // without directory
    std::string FullName;    // configured form, for the log
    std::string NativeName;  // where it is on this machine
    int64_t Size = 0;
  };

 private:
  void RunLoop(ServiceHost& host);
  // Without ActConfigVersion (nothing saved yet) waits for it; false when stopped
  // meanwhile or when the settings then cannot be read.
  bool WaitForConfiguration(ServiceHost& host);
  // Start-up, version stamp and readiness; false (reported) when the start failed.
  bool Start(ServiceHost& host);
  // The start failed: named on standard error, in the trace and in events, and the
  // exit code set.
  void FailStart(ServiceHost& host, const StartFailure& failure, bool settings);
  // The console could not be started: the service runs on without it, and says why.
  void ReportConsoleProblem(const char* setting, const std::string& port,
                            const std::string& cause);
  StartFailure RulesFileProblem(const TGlobalConfig& c) const;
  // systemd's status line while the worker runs.
  std::string ServingStatus() const;
  bool ConnectCluster(const TGlobalConfig& c);
  // Fills the cluster parts that were left empty with the real requests.
  void BindClusterStore();
  bool StartListener(const TGlobalConfig& c);
  void StartConsole(const TGlobalConfig& c);
  void RemoveCrashLeftovers(const TGlobalConfig& c);
  TPassStatus HandleFile(const TMailFile& f, const TGlobalConfig& c);
  TPassStatus Dispatch(TConvertResult result, const TMailFile& f, const TGlobalConfig& c);
  TPassStatus ArchiveOrDelete(const TMailFile& f, const TGlobalConfig& c);
  // Hands over the batch's job files, then archives or deletes their mails; when
  // the batch fails, the mails wait in the drop directory to be converted again.
  // A mail whose own job files cannot be handed over gets its own result.
  TPassStatus CommitPendingMails(const TGlobalConfig& c);
  // The result of one mail of a committed batch.
  TPassStatus FinishPendingMail(const TMailFile& f, const TAtomicBatch::TGroupResult& g,
                                const TGlobalConfig& c);
  // Makes the batch's mail removals durable, then drops its record.
  void CloseBatchRecord(const TGlobalConfig& c);
  // After a commit: the record is dropped, or kept for the mails of the plan
  // whose job files went out but that could not leave, for a restart to find.
  void SettleBatchRecord(const std::vector<TMailFile>& mails,
                         const TAtomicBatch::TCommitResult& result,
                         const std::vector<TAtomicBatch::TPlannedGroup>& plan,
                         const TGlobalConfig& c);
  // At start-up: completes the hand-over of a batch a stopped run left behind.
  void FinishRecordedBatch(const TGlobalConfig& c);
  void LogClusterHealth();
  void RetryRule(const std::function<void(int)>& wait);
  // Writes an event of the service; the same one again within a minute is counted
  // instead (TEventThrottle).
  void Report(const std::string& text, EventType type, uint32_t id);
  void Event(const std::string& text, EventType type, TPassStatus status);

  const Platform FPlatform;
  TGlobalConfigStore FConfig;
  TDistribConfig FDist;
  TSmtpRules FRules;
  TServiceLog FLog;
  TScopedServiceContext FContext;
  TWatchdog FWatchdog;
  TServiceConsole FConsole;
  TServerModul FListener;
  TDistParts FParts;
  TDistWorker FWorker;
  int FJobSequence = 0;
  std::string FLocalIP;  // this host's address, refreshed every minute
  TDropQueue FDropQueue;
  // Job files of converted mails not yet handed over, and those mails: while more
  // mail waits, several mails' files are flushed together (see CommitPendingMails).
  TAtomicBatch FJobBatch;
  std::vector<TMailFile> FPendingMails;
  // Their work documents (cluster store on), stored once their files are out.
  std::vector<std::vector<TWorkDocument>> FPendingDocuments;
  TCommitRecord FCommitRecord;  // the batch being handed over, for a restart
  TStorageGate FStorageGate;  // closed while the file system refuses job files
  TEventThrottle FEventThrottle;
  TSettingsReview FSettingsReview{kDistributorSettings};
  std::chrono::system_clock::time_point FStartedAt{};
  std::optional<StartFailure> FStartFailure;  // why the latest start-up failed
};

}  // namespace zev
