// zevdist: the distribution service, run in the foreground.
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>

#include "zevdist/service/svcDist.h"

int main(int argc, char** argv) {
  // GLib's slice allocator keeps every block it ever handed out in caches of its
  // own: the mail parser takes tens of megabytes of them for one hostile header,
  // which the daemon would then hold for good. Plain malloc gives them back.
  // glibc's malloc keeps 7 freed blocks of a size per thread for quick reuse; a
  // parsed mail frees hundreds of a few sizes at once, and past the 7th each went
  // back into the heap's bins and out again for the next mail (a tenth of a
  // mail's instructions). With 200 a thread keeps at most what one mail's
  // decoding freed, which the next mail takes again; blocks over 1 KiB are never
  // kept this way. Both are read when the libraries load, before main, so the
  // program starts itself once more with them set (the same process: its pid
  // stays). An operator's own GLIBC_TUNABLES is left as it is.
  const bool slice = std::getenv("G_SLICE") != nullptr;
  const bool tunables = std::getenv("GLIBC_TUNABLES") != nullptr;
  if (!slice || !tunables) {
    if (!slice) setenv("G_SLICE", "always-malloc", 1);
    if (!tunables) setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=200", 1);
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
