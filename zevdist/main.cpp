// zevdist: the distribution service, run in the foreground.
#include <malloc.h>

#include "zevdist/service/svcDist.h"

int main(int argc, char** argv) {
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
