#include "zevsa/ConfigSync.h"

#include <exception>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/ElasticSearchDAL.h"
#include "common/ServiceLog.h"
#include "common/ksLib2.h"
#include "platform/Clock.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

namespace fs = std::filesystem;

// A name from the cluster that is joined to ConfigPath must stay inside it: no
// separator of either system, no "." or "..", no ":" (a drive prefix, or a stream
// where the files were made), no NUL (which would cut the path short).
bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

std::string ShowTime(TimePoint t) {
  return FormatLogDateTime("dd.mm.yyyy hh:nn:ss", ToLocalTime(t));
}

}  // namespace

TConfigSync::TConfigSync(TWaitFunction wait) : FWait(std::move(wait)) {}

void TConfigSync::SleepFor(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

bool TConfigSync::SyncConfigFiles(const TGlobalConfig& global) {
  try {
    if (global.Debug) WriteLog("Start sync files...");
    std::string status;
    const std::vector<TConfigFile> remote = ListConfigFiles(global.ELSConnectUrl, status);
    if (status != "OK") WriteLog(status);
    if (global.Debug) WriteLog("Number of entries in list: " + std::to_string(remote.size()));
    for (const TConfigFile& entry : remote) SyncEntry(global, entry);
    return true;
  } catch (const std::exception& e) {
    WriteLog(std::string("Error: Sync Files Exception: ") + e.what());
  } catch (...) {
    WriteLog("Error: Sync Files Exception: unknown exception");
  }
  return false;
}

void TConfigSync::SyncEntry(const TGlobalConfig& global, const TConfigFile& remote) {
  if (!IsPlainFileName(remote.FileName)) {
    WriteLog("Error: Skip cluster config file with unsafe name: " + remote.FileName);
    return;
  }
  // Logged in the configured form; the disk is reached through the native one.
  const std::string path = global.ConfigPath + "\\" + remote.FileName;
  const std::string native = NativePath(path);
  if (global.Debug) WriteLog("Check if file exists: " + path);

  std::error_code ec;
  if (!fs::exists(native, ec)) {
    if (global.Debug) WriteLog(path + " does not exists in config folder");
    if (remote.FileHash.empty()) {
      WriteLog("No file content to download from cluster (file does not exists clusterwide!)");
      return;
    }
    WriteLog("Download and update file: " + path);
    if (!Download(remote, native)) WriteLog("Error: Could not write file to disk!");
    return;
  }

  TConfigFile local;
  if (!local.LoadFromFile(native)) {
    WriteLog("Error: Could not load file " + path +
             " from local disk (perhaps the file is corrupt)!");
    return;
  }
  if (local.FileHash == remote.FileHash) return;

  WriteLog("1: Local  Hash: " + local.FileHash);
  WriteLog("1: Remote Hash: " + remote.FileHash);
  WriteLog("1: Local  Time: " + ShowTime(local.FileLastAct));
  WriteLog("1: Remote Time: " + ShowTime(remote.FileLastAct));

  if (local.FileLastAct > remote.FileLastAct) {
    if (local.FileLastAct >= Now() - kSettleTime) {
      WriteLog("File change < 1 minute, waiting to upload");
      return;
    }
    WriteLog("Upload newer file version to cluster: " + path);
    // The document to replace is the one listed under this name, whatever case the
    // local file is spelled in.
    local.FileName = remote.FileName;
    local.FileId = Md5Hex(remote.FileName);
    if (UploadConfigFile(global.ELSConnectUrl, local)) FWait(kAfterUpload);
  } else {
    WriteLog("Download newer file version from cluster: " + path);
    Download(remote, native);  // a failure is tried again in the next pass
  }
}

bool TConfigSync::Download(const TConfigFile& remote, const std::string& native) {
  // NativePath finds an existing file in any letter case; the download replaces that
  // file instead of writing a second one beside it.
  TConfigFile target = remote;
  const fs::path where(native);
  target.FileName = where.filename().string();
  // A node that joins the cluster may not have the folder yet: it is made for the
  // first file the cluster hands down.
  ForceDirectories(where.parent_path().string());
  if (!target.SaveToFile(where.parent_path().string())) return false;
  FWait(kAfterDownload);
  return true;
}

}  // namespace zev
