// SmallFileSystem: a tmpfs of a few megabytes mounted for one test, so the test can
// fill it up or turn it read-only under a running daemon and free it again. Needs
// the right to mount (root, as the tests run here and in CI): Mounted() tells, and
// Problem() says why not, for a GTEST_SKIP. The destructor always unmounts (lazily
// when a file is still open on it) and removes nothing else.
//
// Threads: the test's thread only.
#pragma once

#include <cstdint>
#include <string>

namespace zev::test {

class SmallFileSystem {
 public:
  // Mounts a tmpfs of sizeBytes at dir (created when missing).
  SmallFileSystem(const std::string& dir, uint64_t sizeBytes);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const { return FMounted; }
  const std::string& Problem() const { return FProblem; }
  const std::string& Dir() const { return FDir; }

  // Appends to a filler file at the top of the file system until it is full, and
  // leaves keepBytes free (rounded up to whole pages) for the next writer; a
  // second call tops it up. False when the file system did not fill up.
  bool Fill(uint64_t keepBytes = 0);
  // Removes the filler.
  void Free();
  // Remounts read-only or writable again; false when the kernel refused.
  bool SetReadOnly(bool readOnly);
  // The bytes still free (statvfs).
  uint64_t FreeBytes() const;

 private:
  std::string FDir;
  uint64_t FSize = 0;
  bool FMounted = false;
  std::string FProblem;
};

}  // namespace zev::test
