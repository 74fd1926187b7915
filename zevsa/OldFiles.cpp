// The half-hourly removal of old files and old work documents.
#include "zevsa/OldFiles.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <exception>
#include <filesystem>

#include "common/ServiceLog.h"
#include "common/SetAsideReason.h"
#include "common/ksLib2.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

struct TOldFilesRow {
  const char* Setting;
  std::string TGlobalConfig::*Directory;
  bool TAttendantConfig::*Switch;  // nullptr: always cleaned
  bool AddTraceDays;               // retention ArchiveDays + RemTraceFileAddDays
  const char* Text;
};

// In the order they are cleaned and logged. The bad-mail directory follows the
// archive's switch.
const TOldFilesRow kRows[] = {
    {"OkPath", &TGlobalConfig::OkPath, &TAttendantConfig::RemOldFilesOk, false,
     "Ok messages deleted: "},
    {"ErrorPath", &TGlobalConfig::ErrorPath, &TAttendantConfig::RemOldFilesError, false,
     "Error messages deleted: "},
    {"InvalidPath", &TGlobalConfig::InvalidPath, &TAttendantConfig::RemOldFilesInvalid, false,
     "Invalid messages deleted: "},
    {"SpamPath", &TGlobalConfig::SpamPath, &TAttendantConfig::RemOldFilesSpam, false,
     "Spam messages deleted: "},
    {"ArchivePath", &TGlobalConfig::ArchivePath, &TAttendantConfig::RemOldFilesArchive, false,
     "Archive messages deleted: "},
    {"SmtpBadMailPath", &TGlobalConfig::SmtpBadMailPath, &TAttendantConfig::RemOldFilesArchive,
     false, "Badmail messages deleted: "},
    {"AttachmentPath", &TGlobalConfig::AttachmentPath, &TAttendantConfig::RemOldFilesAttach, false,
     "Mail attachments deleted: "},
    {"TracesPath", &TGlobalConfig::TracesPath, nullptr, true, "Traces deleted: "},
};

// A reason is written within milliseconds of its mail's move; one younger than
// this may belong to a mail arriving right now.
constexpr std::chrono::minutes kReasonWriteTime{1};

// Days as DeleteOldFiles takes them. Never below one day: 0 or less would delete
// today's files too, the open logs among them (a negative RemTraceFileAddDays).
// Computed wide and capped, so large settings cannot overflow.
int RetentionDays(int64_t days) { return static_cast<int>(std::clamp<int64_t>(days, 1, INT_MAX)); }

void RemoveOldDirectoryFiles(const TGlobalConfig& g, const TAttendantConfig& a) {
  WriteLog("Cleanup old files older then " + std::to_string(g.ArchiveDays) + " days");
  for (const TOldFilesRow& row : kRows) {
    if (row.Switch && !(a.*row.Switch)) continue;
    const std::string dir = CleanableDirectory(row.Setting, g.*row.Directory);
    if (dir.empty()) continue;
    const int64_t days = int64_t{g.ArchiveDays} + (row.AddTraceDays ? a.RemTraceFileAddDays : 0);
    WriteLog(row.Text + std::to_string(DeleteOldFiles(dir, ".*", RetentionDays(days))));
    // The reasons beside set-aside mails go with their mails.
    RemoveOrphanedReasons(dir, Now() - kReasonWriteTime);
  }
}

void CleanupWorkDocuments(const TGlobalConfig& g, const TWorkDocumentCleanup& cleanup) {
  // With ArchiveDays 0 or less the cluster would be asked to delete every work
  // document of the days before today (or of today too); skipped like the files.
  if (g.ArchiveDays <= 0) {
    WriteDebugLog("ElasticSearch: Cleanup workfiles skipped, ArchiveDays is " +
                  std::to_string(g.ArchiveDays));
    return;
  }
  if (!cleanup) return;  // no cluster store in this build
  WriteDebugLog("ElasticSearch: Start data cleanup");
  std::string response;
  bool ok = false;
  try {
    ok = cleanup(RetentionDays(int64_t{g.ArchiveDays} * 10), response);
  } catch (const std::exception& e) {
    response = e.what();
  } catch (...) {
    response = "unknown error";
  }
  if (ok)
    WriteLog("ElasticSearch: Cleanup workfiles done: " + response);
  else
    WriteLog("ElasticSearch: ERROR: Cleanup workfiles problem: " + response);
}

}  // namespace

std::string CleanableDirectory(const std::string& setting, const std::string& configured) {
  const std::string native = NativePath(configured);
  const std::filesystem::path normal = std::filesystem::path(native).lexically_normal();
  // Empty or relative would aim the deletion at the working directory, "\" at the
  // root; neither is a directory the gateway cleans.
  if (normal.is_absolute() && !normal.relative_path().empty()) return native;
  WriteLog("Cleanup skipped: " + setting + " \"" + configured + "\" is not an absolute directory");
  return "";
}

void RemoveOldFiles(const TGlobalConfig& global, const TAttendantConfig& attendant,
                    const TWorkDocumentCleanup& cleanupWorkDocuments) {
  try {
    if (global.ArchiveDays > 0) RemoveOldDirectoryFiles(global, attendant);
  } catch (const std::exception& e) {
    WriteLog(std::string("Error: RemoveOldFiles Exception: ") + e.what());
  }
  try {
    if (global.UseElsStore) CleanupWorkDocuments(global, cleanupWorkDocuments);
  } catch (const std::exception& e) {
    WriteLog(std::string("ElasticSearch: ERROR: Cleanup workfiles problem: ") + e.what());
  }
}

}  // namespace zev
