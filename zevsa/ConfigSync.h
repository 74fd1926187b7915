// ConfigSync: keeps the configuration files of ConfigPath in step with their copies
// in the cluster. Every file the cluster lists is compared by hash: a local file
// that is newer (and has not changed for the settle time) is uploaded, one that is
// missing or older is downloaded. A local file the cluster does not list stays
// local; a local file that cannot be loaded is never overwritten.
//
// A name from the cluster is used only when it is a plain file name (no
// separator, no "..", not absolute); any other entry is logged and skipped, so a
// document can never write outside ConfigPath.
//
// Threads: the attendant's service thread. Failure: every error is logged and
// ends the pass; nothing raises.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "common/zevGlobalConfig.h"

namespace zev {

struct TConfigFile;

class TConfigSync {
 public:
  using TWaitFunction = std::function<void(std::chrono::milliseconds)>;

  // A local change younger than this is not uploaded yet: an editor may still be
  // writing the file.
  static constexpr std::chrono::seconds kSettleTime{60};
  // The pauses after a download and after an upload, which pace the pass.
  static constexpr std::chrono::milliseconds kAfterDownload{800};
  static constexpr std::chrono::milliseconds kAfterUpload{500};

  // wait defaults to sleeping the calling thread; a test hands in one that does not.
  explicit TConfigSync(TWaitFunction wait = SleepFor);

  // One pass over the cluster's list, against global.ConfigPath and
  // global.ELSConnectUrl. True when it ran to its end, false when an error ended it.
  bool SyncConfigFiles(const TGlobalConfig& global);

  static void SleepFor(std::chrono::milliseconds duration);

 private:
  // One listed file against its local copy: download, upload, wait or leave it.
  void SyncEntry(const TGlobalConfig& global, const TConfigFile& remote);
  // Writes the cluster's copy over the file at native; false when it was not written.
  bool Download(const TConfigFile& remote, const std::string& native);

  TWaitFunction FWait;
};

}  // namespace zev
