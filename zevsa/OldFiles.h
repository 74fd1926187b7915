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

void RemoveOldFiles(const TGlobalConfig& global, const TAttendantConfig& attendant,
                    const TWorkDocumentCleanup& cleanupWorkDocuments);

}  // namespace zev
