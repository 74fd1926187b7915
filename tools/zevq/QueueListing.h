// QueueListing: what lies in a queue's folder now - its items by name with size
// and date, the reason beside each set-aside mail and the returns of each job in
// the queue directory - and the summary of a queue (items, oldest, bytes).
//
// A listing is a moment's picture: the daemons go on working while zevq runs, so
// an item listed may be gone when it is acted on (QueueActions tells).
// Any thread. Failure: a folder that cannot be read lists as missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/SetAsideReason.h"
#include "common/zevGlobalConfig.h"
#include "platform/Clock.h"
#include "tools/zevq/QueueTable.h"

namespace zev {

struct TQueueItem {
  std::string Name;
  int64_t Size = 0;
  TimePoint Modified{};
  std::optional<TSetAsideReason> Reason;  // a set-aside mail's reason, when it has one
  // A job file of the queue directory: how often the attendant has sent it back
  // (its state file), when it has been.
  std::optional<int64_t> Returns;
};

struct TQueueListing {
  const TQueue* Queue = nullptr;
  std::string Configured;  // the folder as the settings name it
  std::string Folder;      // where it is on this machine
  bool Exists = false;
  std::vector<TQueueItem> Items;  // by name
};

// The folder of the queue on this machine.
std::string QueueFolder(const TQueue& queue, const TGlobalConfig& config);
// The items of the queue; details: with reasons and returns (the summary goes
// without, to read no more than the folder).
TQueueListing ListQueue(const TQueue& queue, const TGlobalConfig& config, bool details = true);
// One item as it lies now; nullopt when it is no item there (gone, or not a plain
// file). Always with its details.
std::optional<TQueueItem> FindItem(const TQueue& queue, const TGlobalConfig& config,
                                   const std::string& name);

struct TQueueSummary {
  size_t Items = 0;
  int64_t Bytes = 0;
  std::optional<TimePoint> Oldest;
};
TQueueSummary Summarize(const TQueueListing& listing);

}  // namespace zev
