// QueueTable: the folders zevq shows and acts on - the attendant's ten work queues
// with their labels (PQ: drop directory ... QQ: queue directory) and the folders
// where mail and job files are set aside (error, spam, invalid) - each with the
// setting that names it, what counts as an item there and where a requeue sends
// an item.
//
// Constant data; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/zevGlobalConfig.h"

namespace zev {

// Where `zevq requeue` sends an item of a folder.
enum class TRequeueTarget {
  None,     // the item waits to be worked already
  Drop,     // a set-aside mail: converted again
  Monitor,  // a job file: sent again, as the attendant's requeue does
};

struct TQueue {
  const char* Name;     // "drop", "monitor", ..., as typed on the command line
  const char* Label;    // the attendant's label without the colon; "" for none
  const char* Setting;  // the Global value that names the folder
  std::string TGlobalConfig::*Folder;
  TRequeueTarget Requeue;
  bool HasReasons;  // the distributor writes a reason beside each mail it sets aside here
};

// Every queue in the order of the summary: the attendant's ten, then the
// set-aside folders.
const std::vector<TQueue>& Queues();
// The queue of a name or label ("error", "SQ", "sq:"), ignoring case; nullptr for none.
const TQueue* FindQueue(std::string_view nameOrLabel);
// The queue a requeue sends to (drop or monitor).
const TQueue& RequeueQueue(TRequeueTarget target);

// Whether a file name is an item of the queue: a visible name (the hidden ones are
// reasons and files being written), in the drop directory a received mail
// (".eml"; ".tmp" is still being received), in the queue directory no state file
// (".q", the attendant's count of a job's returns).
bool IsItemName(const TQueue& queue, std::string_view name);

// Why NAME cannot name an item of a folder ("" when it can): empty, hidden, or
// with a path separator or a control character, so no argument reaches outside it.
std::string ItemNameProblem(std::string_view name);

}  // namespace zev
