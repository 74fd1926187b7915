// zevdist: the distribution service, run in the foreground.
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>

#include "zevdist/service/svcDist.h"

int main(int argc, char** argv) {
  // GLib's slice allocator keeps every block it ever handed out in caches of its
  // own: the mail parser takes tens of megabytes of them for one hostile header,
  // which the daemon would then hold for good. Plain malloc gives them back. GLib
  // reads the choice when it loads, before main, so the program starts itself once
  // more with it set (the same process: its pid stays).
  if (!std::getenv("G_SLICE")) {
    setenv("G_SLICE", "always-malloc", 1);
    // By the program's own path, so the process keeps its name (not "exe").
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      self[n] = '\0';
      execv(self, argv);  // on failure it runs on with the slice caches
    }
  }
  // Fixed limits instead of glibc's sliding ones: after one big mail the sliding
  // limits would keep every later buffer of that size in the heap, and a heap that
  // grew for one hostile mail would never shrink again. Buffers from 256 KiB up are
  // mapped and returned on release; the heap gives back free space above 1 MiB.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
  zev::TZEVdist service;
  zev::ServiceHost host;
  return host.Run(argc, argv, service);
}
