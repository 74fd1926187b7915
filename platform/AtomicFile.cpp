#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/FileOps.h"

namespace zev {
namespace {

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new file ".<base>.<pid>.<n>.part" in dir, created exclusively with mode (the
// umask applies, as for any new file). Returns the descriptor or -1.
int CreateTemporary(const std::string& dir, const std::string& base, mode_t mode,
                    std::string* name) {
  static std::atomic<unsigned> counter{0};
  // Looked up once: the name only has to be unlikely to collide, and O_EXCL with
  // the next number settles a collision (also in a child that kept the parent's).
  static const pid_t pid = ::getpid();
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = dir + "/." + base + "." + std::to_string(pid) + "." +
            std::to_string(counter++) + ".part";
    const int fd =
        CurrentFileOps().Open(*name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

Status WriteAll(int fd, std::string_view bytes, const std::string& what) {
  TFileOps& ops = CurrentFileOps();
  while (!bytes.empty()) {
    const ssize_t n = ops.Write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::FromErrno("cannot write " + what, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

Status SyncDirectory(const std::string& dir) {
  if (CurrentFileOps().SyncDirectory(dir) != 0)
    return Status::FromErrno("cannot sync directory " + dir, errno);
  return Status::Ok();
}

Status CommitRename(const std::string& temp, const std::string& target, bool replace) {
  // Without replacing, a file of that name that nobody has taken yet stays whole.
  if (CurrentFileOps().Rename(temp, target, replace) != 0)
    return Status::FromErrno("cannot rename to " + target, errno);
  return SyncDirectory(DirectoryOf(target));
}

Status WriteFileAtomic(const std::string& path, std::string_view bytes, const TAtomicWrite& how) {
  const std::string dir = how.TempDir.empty() ? DirectoryOf(path) : how.TempDir;
  std::string temp;
  const int fd = CreateTemporary(dir, BaseOf(path), how.Mode, &temp);
  if (fd < 0) return Status::FromErrno("cannot create a temporary file in " + dir, errno);
  TFileOps& ops = CurrentFileOps();
  Status s = WriteAll(fd, bytes, path);
  if (s && ops.Sync(fd) != 0) s = Status::FromErrno("cannot flush " + path, errno);
  if (ops.Close(fd) != 0 && s) s = Status::FromErrno("cannot close " + path, errno);
  if (s) s = CommitRename(temp, path, how.Replace);
  if (!s) ops.Unlink(temp);
  return s;
}

}  // namespace zev
