// The distributor's construction, start-up preparation and clean-up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
// start-up, named by its setting, as configured and as the folder it maps to:
// under a service account a path outside its writable ones must fail here, not
// at the first mail. A folder refused for its access or kind needs the setting
// changed; a full disk may pass (StartExitCodeOf).
void CreateDirectory(const char* setting, const std::string& configured) {
  const std::string native = NativePath(configured);
  const std::string where = configured + " (" + native + ")";
  std::error_code ec;
  std::filesystem::create_directories(native, ec);
  if (!std::filesystem::is_directory(native)) {
    const int err = ec ? ec.value() : ENOTDIR;
    throw StartError({setting, "cannot create directory " + where + ": " + std::strerror(err),
                      StartExitCodeOf(err)});
  }
  if (::access(native.c_str(), W_OK | X_OK) != 0) {
    const int err = errno;
    throw StartError({setting, "cannot write to directory " + where + ": " + std::strerror(err),
                      StartExitCodeOf(err)});
  }
}

// Why the listener's address cannot be bound on this machine (an errno), or 0.
int BindAddressError(const std::string& address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return EINVAL;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;  // nothing to learn: the listener's own error stands
  const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  const int err = rc == 0 ? 0 : errno;
  ::close(fd);
  return err;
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
  const std::pair<const char*, const std::string*> dirs[] = {
      {"RootPath", &c.RootPath},       {"WorkPath", &c.WorkPath},
      {"MonitorPath", &c.MonitorPath}, {"OkPath", &c.OkPath},
      {"ErrorPath", &c.ErrorPath},     {"apimonPath", &c.apimonPath},
      {"ArchivePath", &c.ArchivePath}, {"InvalidPath", &c.InvalidPath},
      {"SpamPath", &c.SpamPath},       {"AttachmentPath", &c.AttachmentPath}};
  for (const auto& [setting, dir] : dirs) CreateDirectory(setting, *dir);
  CreateDirectory("AttachmentPath", c.AttachmentPath + "\\tmp");
  // Where job files are made (JobFileWriter).
  CreateDirectory("WorkPath", c.WorkPath + "\\tmp");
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
    ReportConsoleProblem("ZevDistPort", c.ZevDistPort, e.what());
  }
}

// False (with the stop line logged) when the cluster answered with an error.
bool TDistributor::ConnectCluster(const TGlobalConfig& c) {
  WriteLog("ElasticSearch mode switched on");
  WriteLog("Try to connect ElasticSearch on: " + UrlForLog(c.ELSConnectUrl));
  std::string answer = FParts.ClusterHealth();
  if (answer.find("ERROR:") != std::string::npos) {
    WriteLog("ElasticSearch connection error; service now stop!");
    // The cluster may come back: a restart may work.
    FStartFailure = {"ELSConnectUrl", "the cluster at " + UrlForLog(c.ELSConnectUrl) +
                                          " answered: " + ClipForLog(answer)};
    return false;
  }
  std::replace(answer.begin(), answer.end(), ';', ' ');
  WriteLog("ElasticSearch: " + answer);
  WriteLog("ElasticSearch: Connect ok. Check configuration ...");
  const std::string indexes = FParts.CheckIndexes();
  WriteLog(indexes);
  if (indexes.find("ERROR:") != std::string::npos) {
    WriteLog("ElasticSearch connection error; service now stop!");
    FStartFailure = {"ELSConnectUrl", "the cluster at " + UrlForLog(c.ELSConnectUrl) +
                                          " answered: " + ClipForLog(indexes)};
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
    CreateDirectory("SmtpMailDropPath", c.SmtpMailDropPath);
    FListener.Activate(static_cast<uint16_t>(c.SmtpListenerPort), FDist.BindToIp);
    FWorker.ListenerStarted = true;
    WriteLog("Start integrated smtp service successful");
    return true;
  } catch (const StartError& e) {
    FStartFailure = e.Failure();
    WriteLog(std::string("Error starting integrated smtp service: ") + e.what());
  } catch (const std::exception& e) {
    // An address of no interface here is a setting to change; a port that
    // another program holds may come free.
    const int addressError = FDist.BindToIp.empty() ? 0 : BindAddressError(FDist.BindToIp);
    FStartFailure = addressError != 0
                        ? StartFailure{"BindToIp", e.what(), kExitConfig}
                        : StartFailure{"SmtpListenerPort", e.what(), kExitFailure};
    WriteLog(std::string("Error starting integrated smtp service: ") + e.what());
  }
  WriteLog("Remark: Please do not enter an IP address in \"Bind smtp listener to ip\" only "
           "if your server have more then one ip address!");
  return false;
}

// Why the rules file could not be read, named by its setting: a file that is not
// there or cannot be read needs the settings (or the file) changed.
StartFailure TDistributor::RulesFileProblem(const TGlobalConfig& c) const {
  const std::string configured = c.ConfigPath + "\\" + FDist.SMTPrulesFileName;
  const std::string native = NativePath(configured);
  const std::string where = configured + " (" + native + ")";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(native, ec))
    return {"SMTPrulesFileName", "the SMTP rules file " + where + " does not exist", kExitConfig};
  const int err = ::access(native.c_str(), R_OK) == 0 ? EIO : errno;
  return {"SMTPrulesFileName",
          "the SMTP rules file " + where + " cannot be read: " + std::strerror(err),
          StartExitCodeOf(err)};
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
  FStartFailure.reset();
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
  CreateDirectory("LogPath", c.LogPath);
  CreateDirectory("TracesPath", c.TracesPath);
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
  bool ok = FWatchdog.Open();
  if (!ok) {
    FStartFailure = {"", FWatchdog.OpenProblem()};
  } else if (!ReadSmtpRules(c, FDist, FRules)) {
    FStartFailure = RulesFileProblem(c);
    ok = false;
  }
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
