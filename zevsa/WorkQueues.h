// WorkQueues: the attendant's view of the work directories - the queue counts
// (every 2 s, published by the watchdog, summary logged on change), the requeueing
// of stale job files from QueuePath back to MonitorPath (every 35 s, at most six
// returns per job, kept in ".q" state files) and the removal of old state files
// (every 7200 s).
//
// Threads: the service thread only. Failure: a file that cannot be moved or
// touched is logged and left; nothing raises.
#pragma once

#include <string>

#include "common/zevEventLog.h"
#include "common/zevGlobalConfig.h"

namespace zev {

class TWorkQueues {
 public:
  // Counts the ten queues and logs the summary line when it changed.
  const TQueueCounts& CountQueues(const TGlobalConfig& c);
  // Sends the job files of QueuePath last written six minutes ago or earlier back
  // to MonitorPath (all ".txt" before any ".pri"), or to InvalidPath after six
  // returns. One run takes each file up at most once.
  void RequeueFiles(const TGlobalConfig& c);
  // True when the job file may go back to the monitor directory (fewer than six
  // returns so far); records this return in its state file and dates the job file
  // now, so that a failed move is retried six minutes later.
  bool RequeueAllowed(const TGlobalConfig& c, const std::string& jobFile);
  // Deletes the ".q" state files dated more than two calendar days back, and the
  // temporary files of state file writes that a kill cut short (a minute old).
  void RemoveOldStateFiles(const TGlobalConfig& c);
  // Start-up: counts zero, no summary logged yet.
  void Reset();
  const TQueueCounts& Counts() const { return FCounts; }

 private:
  // One take-up of a stale job file: back to the monitor or on to the invalid
  // directory.
  void TakeUp(const TGlobalConfig& c, const std::string& file);

  TQueueCounts FCounts{};  // in the order of the summary and of TQueueCounts
  std::string FLastSummary;
};

}  // namespace zev
