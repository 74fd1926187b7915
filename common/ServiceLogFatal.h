// ServiceLogFatal: the handler of the fatal signals (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) that writes a batching log's waiting lines before the process
// ends, so a mail that crashes the decoder leaves the lines of its conversion.
//
// The handlers are installed once per process, the first time a log batches, on
// an alternate signal stack for the thread that asked (a stack overflow must still
// find room to run the handler). The handler writes the watched log's lines with
// write(2) alone, puts back the disposition it found and lets the signal end the
// process as it would have: a fault is met again by returning, a sent signal is
// sent again.
//
// Threads: Watch and Unwatch from any thread; one log is watched at a time.
#pragma once

namespace zev {

class TServiceLog;

// From now on a fatal signal writes log's waiting lines.
void WatchFatalSignals(TServiceLog* log);
// No longer, if log is the one watched.
void UnwatchFatalSignals(TServiceLog* log);

}  // namespace zev
