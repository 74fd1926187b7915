// distFnc: the distributor's start-up preparation, its pass over the drop
// directory and its clean-up.
//
// Threads: the service thread only; the worker state below is touched by nothing
// else. Errors inside a step are caught at the step's edge, logged and turned into
// the pass status; only a directory that cannot be created at start-up raises.
#pragma once

#include <cstdint>
#include <string>

namespace zev {

// Pass statuses handed to the service (the conversion results they come from are
// mapped in ProcessNextMailFile).
enum PassStatusCode : int32_t {
  kPassOk = 0,
  kPassRetry = 1,
  kPassFileNotFound = 2,
  kPassConvertError = 3,
  kPassArchiveError = 4,
  kPassMoveError = 5,
  kPassDeletedByRule = 6,
  kPassSpam = 8,
  kPassInvalidSender = 11,
  kPassClusterLost = 20,
};

struct TDistWorker {
  int32_t PassStatus = 0;
  int32_t RetryCount = 0;
  int32_t CurrentSecond = 0;
  int32_t LastSecond = 0;
  bool SecondTick = false;
  // The mail file the latest pass took up ("" when the drop directory had none).
  std::string LastFile;
  bool Prepared = false;        // InitDistribution got past its ActConfigVersion test
  bool ConsoleStarted = false;
  bool ListenerStarted = false;
};

TDistWorker& DistWorker();

// Start-up preparation. True when the service may run. Throws when a directory
// cannot be created.
bool InitDistribution();
// One pass: at most one mail file, then the housekeeping tick. Returns the status.
int ProcessNextMailFile();
// The once-per-second work (heartbeat, minute reload, cluster health).
void HousekeepingTick();
// Releases what start-up acquired. Always true.
bool CleanupDistribution();

}  // namespace zev
