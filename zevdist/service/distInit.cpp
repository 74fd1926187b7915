// Start-up preparation and clean-up of the distributor.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "common/ServiceLog.h"
#include "common/ksLib2.h"
#include "common/zevEventLog.h"
#include "common/zevGlobalConfig.h"
#include "zevdist/service/DistribConfig.h"
#include "zevdist/convert/SmtpRules.h"
#include "zevdist/convert/JobFileWriter.h"
#include "zevdist/service/distFnc.h"
#include "zevdist/service/distParts.h"
#include "platform/Clock.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

// A directory of the preparation that cannot be created ends the start-up.
void CreateDirectory(const std::string& configured) {
  if (!ForceDirectories(NativePath(configured)))
    throw std::runtime_error("cannot create directory " + configured);
}

void LogTimingLines() {
  TLogTiming& t = LogTiming();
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
}

void CreateApiDirectories(const TGlobalConfig& c) {
  WriteDebugLog("Create api subdirectory structure");
  for (std::string item : SplitDelimitedList(c.ApiDomParts)) {
    std::string name;
    for (char ch : item)
      if (ch != '.' && ch != ' ') name += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string path = c.apimonPath + "\\" + name;
    std::error_code ec;
    // An existing directory counts as a failure too, as the operators know it.
    if (name.empty() || !std::filesystem::create_directory(NativePath(path), ec))
      WriteLog("Error creating directory: " + path);
  }
}

// False (with the stop line logged) when the cluster answered with an error.
bool ConnectCluster(const TGlobalConfig& c) {
  WriteLog("ElasticSearch mode switched on");
  WriteLog("Try to connect ElasticSearch on: " + c.ELSConnectUrl);
  std::string answer = DistParts().ClusterHealth();
  if (answer.find("ERROR:") != std::string::npos) {
    WriteLog("ElasticSearch connection error; service now stop!");
    return false;
  }
  std::replace(answer.begin(), answer.end(), ';', ' ');
  WriteLog("ElasticSearch: " + answer);
  WriteLog("ElasticSearch: Connect ok. Check configuration ...");
  const std::string indexes = DistParts().CheckIndexes();
  WriteLog(indexes);
  if (indexes.find("ERROR:") != std::string::npos) {
    WriteLog("ElasticSearch connection error; service now stop!");
    return false;
  }
  return true;
}

bool StartListener(const TGlobalConfig& c) {
  if (!c.SmtpListener) {
    WriteLog("Bind to windows smtp service");
    return true;
  }
  try {
    // The listener writes into the drop directory, so it must exist; the system's
    // SMTP service used to create it, here nobody else does.
    CreateDirectory(c.SmtpMailDropPath);
    DistParts().StartSmtpListener(static_cast<uint16_t>(c.SmtpListenerPort),
                                  DistribConfig().BindToIp);
    DistWorker().ListenerStarted = true;
    WriteLog("Start integrated smtp service successful");
    return true;
  } catch (const std::exception& e) {
    WriteLog(std::string("Error starting integrated smtp service: ") + e.what());
    WriteLog("Remark: Please do not enter an IP address in \"Bind smtp listener to ip\" only "
             "if your server have more then one ip address!");
    return false;
  }
}

}  // namespace

TDistWorker& DistWorker() {
  static TDistWorker worker;
  return worker;
}

bool InitDistribution() {
  const TGlobalConfig& c = GlobalConfig();
  if (c.ActConfigVersion == 0) return true;
  TDistWorker& w = DistWorker();
  w.Prepared = true;
  TLogTiming& t = LogTiming();
  t = {};
  t.SessionTransaction = NewStampId();
  t.GlobFreq = PerformanceFrequency();
  t.GlobStartTime = PerformanceCounter();
  CreateDirectory(c.LogPath);
  CreateDirectory(c.TracesPath);
  OpenLog();
  t.GlobEndTime = PerformanceCounter();
  LogTimingLines();
  CreateWorkDirectories(c);
  if (c.EnableAPI) CreateApiDirectories(c);
  DeleteOldFiles(NativePath(c.AttachmentPath + "\\tmp"), "*", 0);
  w.ConsoleStarted = true;  // also a console that failed to start is torn down at clean-up
  try {
    DistParts().StartConsole();
  } catch (const std::exception&) {
    // the service runs on without a console
  }
  if (c.UseElsStore && !ConnectCluster(c)) return false;
  if (!StartListener(c)) return false;
  w.PassStatus = 0;
  w.CurrentSecond = w.LastSecond = ToLocalTime(Now()).SecondOfDay();
  w.SecondTick = false;
  w.RetryCount = 0;
  ResetJobSequence();
  const bool ok = WatchdogOpen() && ReadSmtpRules();
  WriteLog("Init Communication/Distribution Service successful");
  return ok;
}

bool CleanupDistribution() {
  TDistWorker& w = DistWorker();
  WatchdogTick();
  WatchdogClose();
  if (w.ConsoleStarted) {
    DistParts().StopConsole();
    w.ConsoleStarted = false;
  }
  if (GlobalConfig().SmtpListener && w.ListenerStarted) {
    try {
      DistParts().StopSmtpListener();
    } catch (const std::exception&) {
      // deactivating the listener is best effort at stop
    }
    w.ListenerStarted = false;
  }
  CloseLog();  // closing a log that never opened does nothing
  return true;
}

}  // namespace zev
