// distFnc: the distributor's start-up preparation, its pass over the drop
// directory and its clean-up. Service thread only.
#pragma once

namespace zev {

// Prepares directories, log and watchdog. True when the service may run.
bool InitDistribution();
// One pass; returns the pass status (0: nothing to report).
int ProcessNextMailFile();
// Releases what start-up acquired. Always true.
bool CleanupDistribution();

}  // namespace zev
