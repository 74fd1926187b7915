/*
 * Mounts a size-limited tmpfs on a folder and offers ways to fill it, free it and make it
 * read-only. Fill reserves keepBytes in a room file, appends to a filler file until a write fails
 * with ENOSPC, then deletes the room file so that much stays free; Free removes the filler.
 * SetReadOnly remounts with the same size option, and the destructor unmounts only what the
 * constructor mounted.
 */
#include "support/SmallFileSystem.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace zev::test {
namespace {

constexpr uint64_t kPage = 4096;

std::string Options(uint64_t size) { return "size=" + std::to_string(size) + ",mode=0755"; }

// Writes to fd until the file system says it is full; true when it did.
bool WriteUntilFull(int fd) {
  const std::string block(64 * 1024, 'f');
  for (;;) {
    const ssize_t n = ::write(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    // Only ENOSPC counts as full; any other error means the fill failed.
    if (n < 0) return errno == ENOSPC;
    if (n == 0) return false;
  }
}

}  // namespace

SmallFileSystem::SmallFileSystem(const std::string& dir, uint64_t sizeBytes)
    : FDir(dir), FSize(sizeBytes) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, Options(sizeBytes).c_str()) == 0) {
    FMounted = true;
  } else {
    FProblem = "cannot mount a tmpfs at " + dir + ": " + std::strerror(errno) +
               " (these tests need the right to mount, as root has)";
  }
}

SmallFileSystem::~SmallFileSystem() {
  if (!FMounted) return;
  // A plain unmount fails while files are still open on it, so the fallback detaches it lazily.
  if (::umount(FDir.c_str()) != 0) ::umount2(FDir.c_str(), MNT_DETACH);
}

bool SmallFileSystem::Fill(uint64_t keepBytes) {
  const std::string filler = FDir + "/filler";
  const std::string room = FDir + "/room";
  // Rounds keepBytes up to whole pages: 5000 becomes 8192, and 0 stays 0.
  const uint64_t keep = (keepBytes + kPage - 1) / kPage * kPage;
  // The room is taken first and given back once the rest is full.
  if (keep > 0) {
    const int r = ::open(room.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (r < 0) return false;
    const std::string bytes(keep, 'r');
    const bool ok = ::write(r, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(r);
    if (!ok) return false;
  }
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool full = WriteUntilFull(fd);
  ::close(fd);
  ::unlink(room.c_str());
  return full;
}

void SmallFileSystem::Free() { ::unlink((FDir + "/filler").c_str()); }

bool SmallFileSystem::SetReadOnly(bool readOnly) {
  const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
  return ::mount("tmpfs", FDir.c_str(), "tmpfs", flags, Options(FSize).c_str()) == 0;
}

uint64_t SmallFileSystem::FreeBytes() const {
  struct statvfs st {};
  if (::statvfs(FDir.c_str(), &st) != 0) return 0;
  // f_bavail counts the blocks free to unprivileged users, in units of f_frsize; a failed statvfs
  // reports 0.
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace zev::test
