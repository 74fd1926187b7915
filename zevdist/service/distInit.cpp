// The distributor's construction, start-up preparation and clean-up.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <asio/post.hpp>

#include "common/ElasticSearchDAL.h"
#include "common/ksLib2.h"
#include "platform/NativePath.h"
#include "zevdist/convert/MailConvert.h"
#include "zevdist/service/Distributor.h"

namespace zev {
namespace {


// A directory of the preparation that cannot be created or written ends the
// start-up, named as configured and as the folder it maps to: under a service
// account a path outside its writable ones must fail here, not at the first mail.
void CreateDirectory(const std::string& configured) {
  const std::string native = NativePath(configured);
  if (!ForceDirectories(native))
    throw std::runtime_error("cannot create directory " + configured + " (" + native + ")");
  if (::access(native.c_str(), W_OK | X_OK) != 0)
    throw std::runtime_error("cannot write to directory " + configured + " (" + native +
                             "): " + std::strerror(errno));
}

void LogTimingLines(const TLogTiming& t) {
  WriteLog("GlobFreq     : " + std::to_string(t.GlobFreq));
  WriteLog("GlobStartTime: " + std::to_string(t.GlobStartTime));
  WriteLog("globEndTime  : " + std::to_string(t.GlobEndTime));
  WriteLog("globDiff uSec: " + std::to_string(t.GlobEndTime - t.GlobStartTime));
  const double ms = t.GlobFreq == 0 ? 0.0
                                    : static_cast<double>(t.GlobEndTime - t.GlobStartTime) *
                                          10000.0 / static_cast<double>(t.GlobFreq);
  WriteLog("globDiff mSec: " + std::to_string(static_cast<int64_t>(ms)));
}

void CreateWorkDirectories(const TGlobalConfig& c) {
  for (const std::string* dir :
       {&c.RootPath, &c.WorkPath, &c.MonitorPath, &c.OkPath, &c.ErrorPath, &c.apimonPath,
        &c.ArchivePath, &c.InvalidPath, &c.SpamPath, &c.AttachmentPath})
    CreateDirectory(*dir);
  CreateDirectory(c.AttachmentPath + "\\tmp");
  CreateDirectory(c.WorkPath + "\\tmp");  // where job files are made (JobFileWriter)
}

void CreateApiDirectories(const TGlobalConfig& c) {
  WriteDebugLog("Create api subdirectory structure");
  for (std::string item : SplitDelimitedList(c.ApiDomParts)) {
    // Lower case, blanks trimmed, every dot removed: inner blanks stay.
    std::string name;
    for (char ch : Trim(LowerAscii(item)))
      if (ch != '.') name += ch;
    const std::string path = c.apimonPath + "\\" + name;
    std::error_code ec;
    // An existing directory counts as a failure too, as the operators know it.
    if (name.empty() || !std::filesystem::create_directory(NativePath(path), ec))
      WriteLog("Error creating directory: " + path);
  }
}

// Removes the files of dir ending in suffix that were last written before start:
// what a crash left half-written. Returns how many went.
int RemoveOlderThan(const std::string& dir, const std::string& suffix,
                    std::chrono::system_clock::time_point start) {
  int removed = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string path = entry.path().string();
    struct stat st {};
    if (!EndsWithCI(path, suffix) || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (written < start && ::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace

TDistParts DefaultDistParts() {
  TDistParts p;
  p.Convert = ConvertAndSaveMessage;
  return p;  // the cluster parts are bound by the distributor to its settings
}

void TDistributor::BindClusterStore() {
  // Each request reads the URL in force, so a reloaded setting applies at once.
  auto url = [this] { return FConfig.Current().ELSConnectUrl; };
  if (!FParts.ClusterHealth) FParts.ClusterHealth = [url] { return ClusterHealth(url()); };
  if (!FParts.CheckIndexes) FParts.CheckIndexes = [url] { return CheckIndexes(url()); };
  if (!FParts.ConfigIndexPresent)
    FParts.ConfigIndexPresent = [url] { return ConfigIndexPresent(url()); };
  if (!FParts.ClusterNodes) FParts.ClusterNodes = [url] { return ClusterNodes(url()); };
  if (!FParts.SaveWorkDocument)
    FParts.SaveWorkDocument = [url](const TMessageES& doc) { return SaveWorkDocument(url(), doc); };
}

TDistributor::TDistributor(const Platform& platform, TDistParts parts)
    : FPlatform(platform),
      FLog({"DIST", true}, FConfig.Source()),
      FContext({&FPlatform.Time, &FPlatform.Events, &FLog}),
      FWatchdog(FPlatform.Store, {"ZEVdist", false, false, 4004, 4005}),
      FConsole(FLog),
      FListener(FConfig.Source()),
      FParts(std::move(parts)) {
  BindClusterStore();
  FListener.SetFailureHandler([this](const std::string& reason) {
    // Called on the listener's thread: the line is written by the service thread.
    asio::post(FConsole.Context(), [reason] { WriteLog("SMTP listener stopped: " + reason); });
  });
}

TDistributor::~TDistributor() = default;

bool TDistributor::ReadConfig(std::string* error) {
  // Both readers run every time: a global value that cannot be read must not keep
  // ZEVdistrib from being read again. Each key is taken whole or keeps its
  // previous settings whole.
  std::string globalError, distError;
  const bool global = FConfig.Read(FPlatform.Store.get(), &globalError);
  const bool dist = ReadDistribConfig(FPlatform.Store.get(), FDist, &distError);
  FSettingsReview.Review(FPlatform.Store.get());
  return ReportConfigReads({{global, &globalError}, {dist, &distError}}, error, {"ZEVdist", 102});
}

void TDistributor::StartConsole(const TGlobalConfig& c) {
  FWorker.ConsoleStarted = true;  // also a console that failed to start is torn down
  try {
    FConsole.Start(
        {"Zevlink Distribution Service", c.ZevDistPort, c.AllowedRemoteIPs, c.MaxRemLogLines});
  } catch (const std::exception& e) {
    // The service runs on without a console, but the operator must learn why.
    WriteLog(std::string("Console not started: ") + e.what());
  }
}

// False (with the stop line logged) when the cluster answered with an error.
bool TDistributor::ConnectCluster(const TGlobalConfig& c) {
  WriteLog("ElasticSearch mode switched on");
  WriteLog("Try to connect ElasticSearch on: " + UrlForLog(c.ELSConnectUrl));
  std::string answer = FParts.ClusterHealth();
  if (answer.find("ERROR:") != std::string::npos) {
    WriteLog("ElasticSearch connection error; service now stop!");
    return false;
  }
  std::replace(answer.begin(), answer.end(), ';', ' ');
  WriteLog("ElasticSearch: " + answer);
  WriteLog("ElasticSearch: Connect ok. Check configuration ...");
  const std::string indexes = FParts.CheckIndexes();
  WriteLog(indexes);
  if (indexes.find("ERROR:") != std::string::npos) {
    WriteLog("ElasticSearch connection error; service now stop!");
    return false;
  }
  return true;
}

bool TDistributor::StartListener(const TGlobalConfig& c) {
  if (!c.SmtpListener) {
    WriteLog("Bind to windows smtp service");
    return true;
  }
  try {
    // The listener writes into the drop directory, so it must exist; the system's
    // SMTP service used to create it, here nobody else does.
    CreateDirectory(c.SmtpMailDropPath);
    FListener.Activate(static_cast<uint16_t>(c.SmtpListenerPort), FDist.BindToIp);
    FWorker.ListenerStarted = true;
    WriteLog("Start integrated smtp service successful");
    return true;
  } catch (const std::exception& e) {
    WriteLog(std::string("Error starting integrated smtp service: ") + e.what());
    WriteLog("Remark: Please do not enter an IP address in \"Bind smtp listener to ip\" only "
             "if your server have more then one ip address!");
    return false;
  }
}

// A killed distributor or listener leaves half-written files: received mail under
// ".tmp" in the drop directory, job files under ".part" in WorkPath\tmp. Nobody
// finishes them, so they go; a ".eml" is complete and always stays.
void TDistributor::RemoveCrashLeftovers(const TGlobalConfig& c) {
  const int mails = RemoveOlderThan(NativePath(c.SmtpMailDropPath), ".tmp", FStartedAt);
  const int jobs = RemoveOlderThan(NativePath(c.WorkPath + "\\tmp"), ".part", FStartedAt);
  if (mails + jobs > 0)
    WriteLog("Removed unfinished files of an earlier run: " + std::to_string(mails) +
             " received mail, " + std::to_string(jobs) + " job files");
}

bool TDistributor::InitDistribution() {
  const TGlobalConfig& c = FConfig.Current();
  if (c.ActConfigVersion == 0) return true;
  FWorker.Prepared = true;
  FLocalIP = LocalAddress();
  // Compared with file times, which the kernel stamps from the real clock.
  FStartedAt = std::chrono::system_clock::now();
  TLogTiming& t = FLog.Timing();
  t = {};
  t.SessionTransaction = NewStampId();
  t.GlobFreq = PerformanceFrequency();
  t.GlobStartTime = PerformanceCounter();
  CreateDirectory(c.LogPath);
  CreateDirectory(c.TracesPath);
  FLog.Open();
  t.GlobEndTime = PerformanceCounter();
  LogTimingLines(t);
  CreateWorkDirectories(c);
  if (c.EnableAPI) CreateApiDirectories(c);
  // Before the leftovers go: a batch's record names temporary job files and
  // attachments to finish.
  FCommitRecord.SetDirectory(NativePath(c.WorkPath + "\\tmp"));
  FinishRecordedBatch(c);
  DeleteOldFiles(NativePath(c.AttachmentPath + "\\tmp"), "*", 0);
  RemoveCrashLeftovers(c);
  StartConsole(c);
  if (c.UseElsStore && !ConnectCluster(c)) return false;
  if (!StartListener(c)) return false;
  FWorker.CurrentSecond = FWorker.LastSecond = ToLocalTime(Now()).SecondOfDay();
  FWorker.SecondTick = false;
  FWorker.RetryCount = 0;
  FJobSequence = 0;
  const bool ok = FWatchdog.Open() && ReadSmtpRules(c, FDist, FRules);
  WriteLog("Init Communication/Distribution Service successful");
  return ok;
}

bool TDistributor::CleanupDistribution() {
  // Mails converted in the last passes leave with their job files, not later.
  if (!FPendingMails.empty()) CommitPendingMails(FConfig.Current());
  FWatchdog.Tick();
  FWatchdog.Close();
  if (FWorker.ConsoleStarted) {
    FConsole.Stop();
    FWorker.ConsoleStarted = false;
  }
  if (FConfig.Current().SmtpListener && FWorker.ListenerStarted) {
    FListener.Deactivate();
    FWorker.ListenerStarted = false;
  }
  FLog.Close();  // closing a log that never opened does nothing
  return true;
}

}  // namespace zev
