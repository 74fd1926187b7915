// DaemonProbe: what a test reads of a running daemon from outside - its process
// (found among this process's children by program name), its memory from
// /proc/<pid>/status, and its trace file - plus a free loopback port for it to
// listen on.
//
// Threads: any; nothing is kept between calls.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zev::test {

// The pid of the running child of this process that runs program ("zevdist"), or
// -1 when there is none.
pid_t ChildPid(const std::string& program);

// True when every thread of the process is stopped (by SIGSTOP): a signal is
// sent at once, but a thread that runs stops a moment later.
bool AllThreadsStopped(pid_t pid);

// Resident memory now and at its peak, in kilobytes (VmRSS, VmHWM); 0 when the
// process is gone.
struct TMemory {
  long RssKb = 0;
  long HwmKb = 0;
};
TMemory ReadMemory(pid_t pid);
// "rss 18476 kB, peak 19012 kB", for messages and reports.
std::string Describe(const TMemory& m);

// True when kb stays below limitKb, and always under the address sanitizer: its
// quarantine keeps up to 256 MB of freed memory resident, so a daemon's memory
// says nothing about the daemon there (the sanitizer guards memory faults instead).
inline bool WithinMemoryBound(long kb, long limitKb) {
#if defined(__SANITIZE_ADDRESS__)
  (void)kb;
  (void)limitKb;
  return true;
#else
  return kb < limitKb;
#endif
}

// The distributor's trace files below the home ("" when none yet), all of today's
// lines in one text.
std::string DistributorTrace(const std::string& home);
// How many times text occurs in haystack.
size_t CountOf(const std::string& haystack, const std::string& text);

// A port on 127.0.0.1 that nobody listens on at the moment.
uint16_t FreeLoopbackPort();

}  // namespace zev::test
