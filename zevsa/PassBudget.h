// PassBudget: how much of its second a duty with many files may spend. The
// attendant beats its heartbeat once a second; a duty that works through a long
// list (configuration files, stale job files) handles what fits into its budget and
// leaves the rest to the next pass, a second later. A stop request of the service
// ends the work between two files, so SIGTERM never waits for a list.
//
// Threads: the service thread; one object per pass. Failure: none - the stop
// question must not raise (the attendant's is a poll of the host's request queue).
#pragma once

#include <chrono>
#include <functional>
#include <utility>

namespace zev {

// Asks whether the service has been told to stop; empty means never.
using TStopAsked = std::function<bool()>;

// The share of a second one budgeted duty may take. Two of them can fall into one
// pass (the synchronisation every 5 s, the requeueing every 35 s), beside the
// supervision's probes and the heartbeat's own write: 200 ms each leaves the pass
// well inside its second. One file's work is never cut, so a pass may run over by
// at most one file's time-outs.
inline constexpr std::chrono::milliseconds kPassBudget{200};

// What the cluster requests of one pass may take together, counted from the
// pass's start: the synchronisation's (every 5 s) and the health check's (every
// 2 s) meet in every tenth pass, and a cluster that trickles would hold each for
// its whole second. Together they end in time for the next pass.
inline constexpr std::chrono::milliseconds kClusterShare{700};

class TPassBudget {
 public:
  TPassBudget(std::chrono::milliseconds budget, TStopAsked stopAsked)
      : FStart(std::chrono::steady_clock::now()),
        FBudget(budget),
        FStopAsked(std::move(stopAsked)) {}

  // True when one more file may be started: never after a stop request; the first
  // always, so every pass gets on, however long its list took to make; the others
  // while the budget lasts.
  bool NextItem() {
    if (FStopAsked && FStopAsked()) return false;
    if (FItems++ == 0) return true;
    return std::chrono::steady_clock::now() - FStart < FBudget;
  }

 private:
  std::chrono::steady_clock::time_point FStart;
  std::chrono::milliseconds FBudget;
  TStopAsked FStopAsked;
  int FItems = 0;
};

}  // namespace zev
