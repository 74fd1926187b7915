// ConfigSync: keeps the configuration files of ConfigPath in step with their copies
// in the cluster. Every file the cluster lists is compared by hash: a local file
// that is newer (and has not changed for the settle time) is uploaded, one that is
// missing or older is downloaded. A local file the cluster does not list stays
// local; a local file that cannot be loaded is never overwritten.
//
// The work comes in rounds: a round lists the cluster's files once, then handles
// them in passes of at most a budget each (PassBudget.h); Pending() tells the
// schedule to call again in the next second until the round is through. A stop
// request ends a pass between two files.
//
// What is never written, and is named in the log once (again only after a round
// without it): a name from the cluster that is not a plain file name (a separator,
// "..", absolute), so a document can never write outside ConfigPath; a document
// that cannot be read (a member of the wrong kind, too large for an answer); a
// document whose FileHash does not match its content, which is not fetched again
// until the cluster holds another version of it; and a local name that is not a
// regular file (a named pipe, a directory, a device, a link), which is never opened.
//
// Threads: the attendant's service thread. Failure: every error is logged; an
// error of the list ends the round, one of a file skips that file; nothing raises.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "common/ElasticSearchDAL.h"
#include "common/zevGlobalConfig.h"
#include "zevsa/PassBudget.h"

namespace zev {

class TConfigSync {
 public:
  // A local change younger than this is not uploaded yet: an editor may still be
  // writing the file.
  static constexpr std::chrono::seconds kSettleTime{60};

  // budget: what one pass may spend on files (a test hands in zero: one file a pass).
  explicit TConfigSync(std::chrono::milliseconds budget = kPassBudget);

  // One pass, against global.ConfigPath and global.ELSConnectUrl: lists the
  // cluster's files when no round is under way (or the URL or folder changed), then
  // handles listed files while the budget lasts and no stop is asked. True unless
  // an error was logged (one file's error costs that file only).
  bool SyncConfigFiles(const TGlobalConfig& global, const TStopAsked& stopAsked = {});
  // Listed files are still waiting: the next pass goes on with them.
  bool Pending() const { return !FRound.empty(); }

 private:
  enum class TDownload { Written, NotWritten, Skipped };
  // A document version that must not be written, and the line that named it.
  struct TUnusable {
    std::string Version;
    std::string Key, Line;
  };

  void StartRound(const TGlobalConfig& global);
  void EndRound();
  // One listed file against its local copy: download, upload, wait or leave it.
  void SyncEntry(const TGlobalConfig& global, const TListedConfigFile& listed);
  // Fetches the listed document and writes it over the file at native.
  TDownload Download(const TGlobalConfig& global, const TListedConfigFile& listed,
                     const std::string& native);
  // Remembers that this version of the listed document is not to be written.
  void MarkUnusable(const TListedConfigFile& listed, const std::string& key,
                    const std::string& line);
  // Logs line unless key was skipped in the last complete round too.
  void Skip(const std::string& key, const std::string& line);

  std::chrono::milliseconds FBudget;
  std::deque<TListedConfigFile> FRound;
  std::string FRoundOf;                        // the URL and folder of the round's list
  std::set<std::string> FReported;             // skips of the last complete round
  std::set<std::string> FSkipped;              // skips of the round under way
  std::map<std::string, TUnusable> FUnusable;  // by document id
};

}  // namespace zev
