#include "zevsa/ConfigSync.h"

#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <utility>
#include <vector>

#include "common/ServiceLog.h"
#include "common/ksLib2.h"
#include "platform/Ascii.h"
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

// What tells one stored version of a document from the next: a new upload changes
// its hash or its time.
std::string VersionOf(const TConfigFile& file) {
  return UpperAscii(file.FileHash) + "@" +
         std::to_string(file.FileLastAct.time_since_epoch().count());
}

enum class TLocal { Missing, Regular, Other };

// What stands at native, without following a link or opening anything.
TLocal LookAt(const std::string& native) {
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0) return TLocal::Missing;
  return S_ISREG(st.st_mode) ? TLocal::Regular : TLocal::Other;
}

}  // namespace

TConfigSync::TConfigSync(std::chrono::milliseconds budget) : FBudget(budget) {}

bool TConfigSync::SyncConfigFiles(const TGlobalConfig& global, const TStopAsked& stopAsked) {
  try {
    if (stopAsked && stopAsked()) return true;  // not even a list when the service stops
    TPassBudget budget(FBudget, stopAsked);
    if (FRound.empty() || FRoundOf != global.ELSConnectUrl + "\n" + global.ConfigPath) {
      StartRound(global);
      if (FRound.empty()) return true;
    }
    bool ok = true;
    while (!FRound.empty() && budget.NextItem()) {
      const TListedConfigFile listed = std::move(FRound.front());
      FRound.pop_front();
      try {
        SyncEntry(global, listed);
      } catch (const std::exception& e) {
        // One file's error costs that file only; the round goes on.
        WriteLog(std::string("Error: Sync Files Exception: ") + e.what());
        ok = false;
      }
      if (FRound.empty()) EndRound();
    }
    return ok;
  } catch (const std::exception& e) {
    WriteLog(std::string("Error: Sync Files Exception: ") + e.what());
  } catch (...) {
    WriteLog("Error: Sync Files Exception: unknown exception");
  }
  FRound.clear();
  return false;
}

void TConfigSync::StartRound(const TGlobalConfig& global) {
  FRound.clear();
  FRoundOf = global.ELSConnectUrl + "\n" + global.ConfigPath;
  if (global.Debug) WriteLog("Start sync files...");
  std::string status;
  std::vector<TListedConfigFile> listed = ListConfigFiles(global.ELSConnectUrl, status);
  if (status != "OK") WriteLog(status);
  if (global.Debug) WriteLog("Number of entries in list: " + std::to_string(listed.size()));
  // Versions the cluster no longer lists need not be remembered.
  std::map<std::string, TUnusable> unusable;
  for (const TListedConfigFile& entry : listed)
    if (const auto it = FUnusable.find(entry.DocumentId); it != FUnusable.end())
      unusable.insert(*it);
  FUnusable = std::move(unusable);
  FRound.assign(std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
  if (FRound.empty()) EndRound();
}

void TConfigSync::EndRound() {
  FReported = std::move(FSkipped);
  FSkipped.clear();
}

void TConfigSync::Skip(const std::string& key, const std::string& line) {
  FSkipped.insert(key);
  if (FReported.count(key) == 0) {
    FReported.insert(key);  // once within this round too
    WriteLog(line);
  }
}

void TConfigSync::MarkUnusable(const TListedConfigFile& listed, const std::string& key,
                               const std::string& line) {
  FUnusable[listed.DocumentId] = {VersionOf(listed.File), key, line};
  Skip(key, line);
}

void TConfigSync::SyncEntry(const TGlobalConfig& global, const TListedConfigFile& listed) {
  const TConfigFile& remote = listed.File;
  if (!listed.Problem.empty()) {
    Skip("unreadable\n" + listed.DocumentId,
         "Error: Skip cluster config file " + listed.Name() + ": " + listed.Problem);
    return;
  }
  if (!IsPlainFileName(remote.FileName)) {
    Skip("unsafe\n" + remote.FileName,
         "Error: Skip cluster config file with unsafe name: " + remote.FileName);
    return;
  }
  if (const auto it = FUnusable.find(listed.DocumentId);
      it != FUnusable.end() && it->second.Version == VersionOf(remote)) {
    Skip(it->second.Key, it->second.Line);
    return;
  }
  // Logged in the configured form; the disk is reached through the native one.
  const std::string path = global.ConfigPath + "\\" + remote.FileName;
  const std::string native = NativePath(path);
  if (global.Debug) WriteLog("Check if file exists: " + path);

  const TLocal local = LookAt(native);
  if (local == TLocal::Other) {
    Skip("special\n" + native, "Error: Skip config file " + path + ": not a regular file");
    return;
  }
  if (local == TLocal::Missing) {
    if (global.Debug) WriteLog(path + " does not exists in config folder");
    if (remote.FileHash.empty()) {
      WriteLog("No file content to download from cluster (file does not exists clusterwide!)");
      return;
    }
    WriteLog("Download and update file: " + path);
    if (Download(global, listed, native) == TDownload::NotWritten)
      WriteLog("Error: Could not write file to disk!");
    return;
  }

  TConfigFile mine;
  if (!mine.LoadFromFile(native)) {
    WriteLog("Error: Could not load file " + path +
             " from local disk (perhaps the file is corrupt)!");
    return;
  }
  if (EqualsIgnoreCase(mine.FileHash, remote.FileHash)) return;

  WriteLog("1: Local  Hash: " + mine.FileHash);
  WriteLog("1: Remote Hash: " + remote.FileHash);
  WriteLog("1: Local  Time: " + ShowTime(mine.FileLastAct));
  WriteLog("1: Remote Time: " + ShowTime(remote.FileLastAct));

  if (mine.FileLastAct > remote.FileLastAct) {
    if (mine.FileLastAct >= Now() - kSettleTime) {
      WriteLog("File change < 1 minute, waiting to upload");
      return;
    }
    WriteLog("Upload newer file version to cluster: " + path);
    // The document to replace is the one listed under this name, whatever case the
    // local file is spelled in.
    mine.FileName = remote.FileName;
    mine.FileId = Md5Hex(remote.FileName);
    UploadConfigFile(global.ELSConnectUrl, mine);  // a refusal is tried again next round
  } else {
    WriteLog("Download newer file version from cluster: " + path);
    Download(global, listed, native);  // a failure is tried again in the next round
  }
}

TConfigSync::TDownload TConfigSync::Download(const TGlobalConfig& global,
                                             const TListedConfigFile& listed,
                                             const std::string& native) {
  // A document without content has nothing to write; the local file stays.
  if (listed.File.FileHash.empty()) return TDownload::NotWritten;
  TConfigFile target;
  std::string problem;
  const std::string name = listed.Name();
  switch (FetchConfigFile(global.ELSConnectUrl, listed.DocumentId, target, problem)) {
    case TFetchOutcome::Fetched:
      break;
    case TFetchOutcome::Unreadable:
      MarkUnusable(listed, "unreadable\n" + listed.DocumentId,
                   "Error: Skip cluster config file " + name + ": " + problem);
      return TDownload::Skipped;
    case TFetchOutcome::Failed:
      WriteLog("Error: Could not fetch cluster config file " + name + ": " + problem);
      return TDownload::Skipped;
  }
  if (!target.ContentMatchesHash()) {
    MarkUnusable(
        listed, "hash\n" + listed.DocumentId,
        "Error: Skip cluster config file " + name + ": its FileHash does not match its content");
    return TDownload::Skipped;
  }
  // NativePath finds an existing file in any letter case; the download replaces that
  // file instead of writing a second one beside it.
  const fs::path where(native);
  target.FileName = where.filename().string();
  // A node that joins the cluster may not have the folder yet: it is made for the
  // first file the cluster hands down.
  ForceDirectories(where.parent_path().string());
  return target.SaveToFile(where.parent_path().string()) ? TDownload::Written
                                                         : TDownload::NotWritten;
}

}  // namespace zev
