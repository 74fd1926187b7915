// OldFiles: the attendant's half-hourly removal of old files from the work,
// archive, attachment and trace directories, by calendar days, and of old work
// documents in the cluster.
//
// Threads: the service thread only. Failure: logged; nothing raises.
#pragma once

#include <functional>
#include <string>

#include "common/zevGlobalConfig.h"
#include "zevsa/SaCONFIG.h"

namespace zev {

// Deletes the cluster's work documents older than days; true with the response
// text when it worked.
using TWorkDocumentCleanup = std::function<bool(int days, std::string& response)>;

// Per switched-on directory, deletes the files dated more than ArchiveDays calendar
// days before today (the traces ArchiveDays + RemTraceFileAddDays, never less than
// one day), and the reasons beside set-aside mails whose mails are gone; then,
// with UseElsStore, the work documents older than ArchiveDays x 10
// days. ArchiveDays of 0 or less skips both.
void RemoveOldFiles(const TGlobalConfig& global, const TAttendantConfig& attendant,
                    const TWorkDocumentCleanup& cleanupWorkDocuments);

// The native directory of a configured value that old files may be deleted from;
// "" (with a log line naming the setting) when a deletion must not be aimed at it:
// an empty or relative value (the working directory) or the file system's root.
std::string CleanableDirectory(const std::string& setting, const std::string& configured);

}  // namespace zev
