// WorkQueues: the attendant's view of the work directories - the queue counts
// (every 2 s, published by the watchdog, summary logged on change), the requeueing
// of stale job files from QueuePath back to MonitorPath (every 35 s, at most six
// returns per job, kept in ".q" state files) and the removal of old state files
// (every 7200 s).
//
// The requeueing comes in rounds: a round lists the stale job files once, then
// takes them up in passes of at most a budget each (PassBudget.h); RequeueFiles
// says when the next second's pass is to go on. A return that cannot be counted
// (its state file cannot be written: a full disk) is not made: the job stays
// queued and undated, and the next round tries again, so the limit of returns
// holds whatever the disk does.
//
// Threads: the service thread only. Failure: a file that cannot be moved or
// touched is logged and left; nothing raises.
#pragma once

#include <chrono>
#include <deque>
#include <string>

#include "common/zevEventLog.h"
#include "common/zevGlobalConfig.h"
#include "zevsa/PassBudget.h"

namespace zev {

// Where a stale job file goes on this take-up.
enum class TReturnDecision {
  Monitor,  // back to the monitor directory; this return is counted
  Invalid,  // its returns are used up
  Stay,     // the return cannot be counted: the job stays queued until the next round
};

class TWorkQueues {
 public:
  // budget: what one requeue pass may spend (a test hands in zero: one job a pass).
  explicit TWorkQueues(std::chrono::milliseconds budget = kPassBudget);

  // Counts the ten queues and logs the summary line when it changed.
  const TQueueCounts& CountQueues(const TGlobalConfig& c);
  // Sends the job files of QueuePath last written six minutes ago or earlier back
  // to MonitorPath (all ".txt" before any ".pri"), or to InvalidPath after six
  // returns. One round takes each file up at most once; a pass starts a round when
  // none is under way and goes on while its budget lasts and no stop is asked.
  // True when the round has files left for the next pass.
  bool RequeueFiles(const TGlobalConfig& c, const TStopAsked& stopAsked = {});
  // Decides the take-up of a stale job file: Monitor while it has fewer than six
  // returns - this return is recorded in its state file and the job file dated
  // now, so that a failed move is retried six minutes later - Invalid after that,
  // Stay (nothing dated) when the state file cannot be written.
  TReturnDecision DecideReturn(const TGlobalConfig& c, const std::string& jobFile);
  // Deletes the ".q" state files dated more than two calendar days back, and the
  // temporary files of state file writes that a kill cut short (a minute old).
  void RemoveOldStateFiles(const TGlobalConfig& c);
  // Start-up: counts zero, no summary logged yet.
  void Reset();
  const TQueueCounts& Counts() const { return FCounts; }

 private:
  void StartRound(const TGlobalConfig& c);
  void EndRound();
  // One take-up of a stale job file: back to the monitor or on to the invalid
  // directory, or left where it is.
  void TakeUp(const TGlobalConfig& c, const std::string& file);

  TQueueCounts FCounts{};  // in the order of the summary and of TQueueCounts
  std::string FLastSummary;
  std::chrono::milliseconds FBudget;
  std::deque<std::string> FRound;  // the stale job files still to take up
  std::string FRoundOf;            // the queue directory of the round
  int FStayed = 0;                 // jobs of the round whose return could not be counted
  std::string FFirstStayed;        // the first of them, and why
};

}  // namespace zev
