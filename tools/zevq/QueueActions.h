// QueueActions: requeue and delete one item of a queue while the daemons run.
//
// Safe beside them: every move is one rename through the file operations layer
// (MoveFileReplacing, CommitRename), made on disk before zevq goes on; a file that
// another program holds (the gateway's in-use probe: a lock, or no access) is left
// alone; a mail is requeued under its own name only while the drop directory has
// none of that name, a job file likewise in the monitor folder. The reason beside
// a set-aside mail goes with it: removed before a requeue (so the distributor's
// new reason, should it set the mail aside again, is never the one removed) and
// put back when the move fails; removed after a delete.
//
// Any thread. Failure: the outcome says what happened; nothing throws.
#pragma once

#include <string>

#include "common/zevGlobalConfig.h"
#include "tools/zevq/QueueTable.h"

namespace zev {

enum class TActOutcome {
  Done,
  Gone,       // not there (any more): taken by a daemon, or never there
  InUse,      // another program holds it; left alone
  NameTaken,  // the target folder has a file of that name; left alone
  NotAllowed, // items of this queue do not go back (they wait to be worked)
  Failed,     // the file system refused
};

struct TActResult {
  TActOutcome Outcome = TActOutcome::Done;
  std::string Text;  // for the operator: what was done, or why not
};

// Sends the item back: a set-aside mail to the drop directory, to be converted
// again; a job file of the invalid or the queue folder to the monitor folder,
// where the attendant's requeue puts them (its state file stays: the attendant
// keeps counting its returns).
TActResult RequeueItem(const TQueue& queue, const TGlobalConfig& config, const std::string& name);
// Deletes the item, and the reason beside it.
TActResult DeleteItem(const TQueue& queue, const TGlobalConfig& config, const std::string& name);
// After acting on a set-aside folder: removes reasons whose mails are gone (a
// crash between two steps, a mail removed by hand). Returns how many.
int RemoveOrphanedReasonsOf(const TQueue& queue, const TGlobalConfig& config);

}  // namespace zev
