// zevMIMETnefQuiet: keeps libytnef's diagnostics off the daemon's stdout. libytnef
// prints to stdout whatever its Debug setting, for instance on every corrupt MAPI
// block of a container a sender made. The library offers no hook for that, and
// redirecting fd 1 or swapping stdout would act on every thread of the process.
// So the library's own references to the stdio output functions (its GOT slots for
// printf, puts, putchar and their checking variants) are pointed at functions that
// collect the text in a buffer of the calling thread. Nothing else in the process
// is touched: other code's printf still goes to stdout.
//
// Threads: QuietTnefLibrary arranges this once per process (any thread, before the
// first parse); the buffer is per thread, so two threads never mix their text.
// Failure: QuietTnefLibrary returns false when libytnef is not loaded as a shared
// object or its slots cannot be found (another architecture, a static build); its
// diagnostics then go to stdout as before.
#pragma once

#include <string>

namespace zev {

bool QuietTnefLibrary();
// The text libytnef printed on this thread since the last call; the buffer is
// cleared. At most 64 KiB are kept.
std::string TakeTnefDiagnostics();

}  // namespace zev
