/*
 * Implements the file operations with direct system calls, plus the process-wide switch that
 * routes them. CurrentFileOps reads an atomic pointer and falls back to the static TPosixFileOps
 * while none is installed. TScopedFileOps swaps a replacement in and restores the one it
 * displaced, so nested scopes must end in reverse order.
 */
#include "platform/FileOps.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zev {
namespace {

TPosixFileOps gPosix;
// Process-wide like the clock: the units that hand files on reach it without it
// being passed down; nullptr means the system's.
std::atomic<TFileOps*> gFileOps{nullptr};

}  // namespace

int TPosixFileOps::Open(const std::string& path, int flags, mode_t mode) {
  return ::open(path.c_str(), flags, mode);
}

int TPosixFileOps::OpenUnique(std::string& pattern, int flags) {
  return ::mkostemp(pattern.data(), flags);
}

ssize_t TPosixFileOps::Write(int fd, const void* data, size_t size) {
  return ::write(fd, data, size);
}

int TPosixFileOps::Sync(int fd) { return ::fsync(fd); }

int TPosixFileOps::Close(int fd) { return ::close(fd); }

int TPosixFileOps::Rename(const std::string& from, const std::string& to, bool replace) {
  if (replace) return ::rename(from.c_str(), to.c_str());
  // RENAME_NOREPLACE makes the existence check and the rename one atomic step, failing with EEXIST
  // rather than overwriting.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

int TPosixFileOps::Unlink(const std::string& path) { return ::unlink(path.c_str()); }

int TPosixFileOps::SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int result = ::fsync(fd);
  // close may overwrite errno, so the fsync's reason is saved and put back for the caller.
  const int err = errno;
  ::close(fd);
  errno = err;
  return result;
}

// Offset and length 0 cover the whole file; the result is dropped because the call is only a hint.
void TPosixFileOps::StartWriteback(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

TFileOps& CurrentFileOps() {
  TFileOps* ops = gFileOps.load(std::memory_order_acquire);
  return ops ? *ops : gPosix;
}

// exchange hands back the previous pointer, nullptr when the system's calls were in use.
TScopedFileOps::TScopedFileOps(TFileOps& ops)
    : FPrevious(gFileOps.exchange(&ops, std::memory_order_acq_rel)) {}

TScopedFileOps::~TScopedFileOps() { gFileOps.store(FPrevious, std::memory_order_release); }

}  // namespace zev
