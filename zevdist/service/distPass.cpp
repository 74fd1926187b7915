// One pass of the distributor's worker over the drop directory, and the
// housekeeping tick that follows every pass.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "common/ServiceLog.h"
#include "common/ksLib2.h"
#include "common/zevEventLog.h"
#include "common/zevGlobalConfig.h"
#include "zevdist/service/DistribConfig.h"
#include "zevdist/service/distFnc.h"
#include "zevdist/service/distParts.h"
#include "platform/Clock.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

struct MailFile {
  std::string Name;        // without directory
  std::string FullName;    // configured form, for the log
  std::string NativeName;  // where it is on this machine
  int64_t Size = 0;
};

bool IsMailName(const std::string& name) {
  return name.size() > 4 && name[0] != '.' && EndsWithCI(name, ".eml");
}

// The first ".eml" plain file in directory order, or nothing.
std::optional<MailFile> FindFirstMailFile(const TGlobalConfig& c) {
  const std::string dir = NativePath(c.SmtpMailDropPath);
  DIR* d = opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::optional<MailFile> found;
  while (dirent* e = readdir(d)) {
    if (!IsMailName(e->d_name)) continue;
    struct stat st {};
    const std::string native = dir + "/" + e->d_name;
    if (stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    found = MailFile{e->d_name, c.SmtpMailDropPath + "\\" + e->d_name, native, st.st_size};
    break;
  }
  closedir(d);
  return found;
}

bool Exists(const std::string& native) { return access(native.c_str(), F_OK) == 0; }

// Moves the file into a configured directory; logs nothing itself.
bool MoveTo(const MailFile& f, const std::string& configuredDir) {
  return MoveFileReplacing(f.NativeName, NativePath(configuredDir) + "/" + f.Name);
}

int32_t ArchiveOrDelete(const MailFile& f, const TGlobalConfig& c) {
  int32_t status = kPassOk;
  try {
    if (c.ArchiveMsg) {
      WriteLog("Archive File To:" + c.ArchivePath + "\\" + f.Name);
      if (!MoveTo(f, c.ArchivePath)) {
        WriteLog("Archive File Error:" + f.FullName);
        status = kPassMoveError;
      }
    } else {
      WriteLog("Automatic Delete Source File:" + f.FullName);
      if (unlink(f.NativeName.c_str()) != 0) WriteLog("Delete File Error:" + f.FullName);
    }
    if (status == kPassOk) DistWorker().RetryCount = 0;
  } catch (const std::exception&) {
    status = kPassArchiveError;
  }
  return status;
}

// Acts on a conversion result; returns the pass status.
int32_t Dispatch(int result, const MailFile& f, const TGlobalConfig& c) {
  switch (result) {
    case 0:
      return ArchiveOrDelete(f, c);
    case 2:
      WriteLog("File Not Found:" + f.FullName);
      return kPassFileNotFound;
    case 3:
      WriteLog("File Convert Error");
      WriteLog("Move File To:" + c.ErrorPath + "\\" + f.Name);
      return MoveTo(f, c.ErrorPath) ? kPassConvertError : kPassMoveError;
    case 6:
    case 7:
      WriteLog("Delete File by Filter Rule:" + f.FullName);
      if (unlink(f.NativeName.c_str()) == 0) {
        WriteDebugLog("Filter Role Based Delete File:" + f.FullName);
      } else {
        WriteLog("Delete File Error:" + f.FullName);
      }
      return kPassDeletedByRule;
    case 8:
    case 13:
      if (!MoveTo(f, c.SpamPath)) return kPassMoveError;
      WriteDebugLog("Filter Role Based Move File To SPAM:" + f.FullName);
      DistWorker().RetryCount = 0;
      return kPassSpam;
    case 11:
    case 12:
      // The sender checks failed: the file goes to ErrorPath, as the log line says.
      WriteLog("File NonValidFrom or NonValidSender detected");
      if (!MoveTo(f, c.ErrorPath)) return kPassMoveError;
      WriteLog("Move File To:" + c.ErrorPath + "\\" + f.Name);
      return kPassInvalidSender;
    default:
      WriteLog("Unhandled Function: " + std::to_string(result));
      return kPassOk;
  }
}

// Size check, cluster check and conversion of one file (steps after it was found).
int32_t HandleFile(const MailFile& f, const TGlobalConfig& c) {
  int32_t status = kPassOk;
  WriteDebugLog("Find closed; Check file size");
  if (f.Size > static_cast<int64_t>(c.MaxFileSize) * 1024) {
    WriteLog("File Size > " + std::to_string(c.MaxFileSize) + " kb");
    WriteLog("Move File To:" + c.ErrorPath + "\\" + f.Name);
    status = MoveTo(f, c.ErrorPath) ? kPassConvertError : kPassMoveError;
  }
  try {
    WriteLog("Check ElasticSearch");
    if (c.UseElsStore && !DistParts().ConfigIndexPresent()) {
      WriteLog("ElasticSearch connection problem: ");
      status = kPassClusterLost;
    }
    if (status != kPassOk) return status;
    WriteLog("Starting ConvertAndSaveMessage function");
    const int result = DistParts().ConvertAndSaveMessage(f.FullName);
    WriteLog("Finished ConvertAndSaveMessage function");
    WriteDebugLog("ConvertAndSaveMessage RES: " + std::to_string(result));
    return Dispatch(result, f, c);
  } catch (const std::exception& e) {
    WriteLog(std::string("Error: ") + e.what());
    return kPassRetry;
  }
}

void LogClusterHealth() {
  WriteLog("Get ElasticSearch STATE ...");
  const std::string state = DistParts().ClusterHealth();
  WriteLog("ElasticSearch STATE: " + state);
  std::string upper = state;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  if (upper.find("GREEN") != std::string::npos) return;
  WriteLog("ElasticSearch CLUSTER WARNING");
  std::string nodes;
  for (const auto& n : DistParts().ClusterNodes()) nodes += (nodes.empty() ? "" : ",") + n;
  WriteLog("ElasticSearch Nodes Info:" + nodes);
}

}  // namespace

void HousekeepingTick() {
  TDistWorker& w = DistWorker();
  w.CurrentSecond = ToLocalTime(Now()).SecondOfDay();
  w.SecondTick = w.CurrentSecond != w.LastSecond;
  if (!w.SecondTick) return;
  w.LastSecond = w.CurrentSecond;
  WatchdogTick();
  if (w.CurrentSecond % 60 == 0) {
    ReadGlobalConfig();  // a failed reload keeps the record read so far; the service runs on
    ReadDistribConfig();
  }
  if (w.CurrentSecond % 10 == 0 && GlobalConfig().UseElsStore) LogClusterHealth();
}

int ProcessNextMailFile() {
  TDistWorker& w = DistWorker();
  w.PassStatus = kPassOk;
  w.LastFile.clear();
  const TGlobalConfig& c = GlobalConfig();
  if (const auto f = FindFirstMailFile(c)) {
    w.LastFile = f->NativeName;
    TLogTiming& t = LogTiming();
    t.SessionTransaction = NewStampId();
    t.GlobStartTime = PerformanceCounter();
    WriteLog("Session Transaction: " + t.SessionTransaction);
    WriteLog("Processing File: " + f->FullName);
    if (!Exists(f->NativeName)) {
      w.PassStatus = kPassFileNotFound;
      WriteLog("File does not exists! Disk speed?");
    } else {
      w.PassStatus = HandleFile(*f, c);
    }
  }
  HousekeepingTick();
  const int status = w.PassStatus > 0 ? w.PassStatus : 0;
  w.PassStatus = 0;
  return status;
}

}  // namespace zev
