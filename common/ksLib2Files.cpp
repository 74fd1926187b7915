// File helpers of ksLib2 for the work directories: in-use probe, move with replace,
// listing by extension (count, oldest, delete old) and file times and sizes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "common/ksLib2.h"
#include "platform/AtomicFile.h"
#include "platform/FileOps.h"

namespace zev {
namespace {

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TimePoint ModifiedAt(const struct stat& st) {
  using namespace std::chrono;
  const auto since = seconds{st.st_mtim.tv_sec} + nanoseconds{st.st_mtim.tv_nsec};
  return TimePoint{duration_cast<TimePoint::duration>(since)};
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The name filter of "*." + ext. An ext emptied by dropping its dot selects names
// without a dot, as the Windows mask "*." did.
bool MatchesExtension(const std::string& name, const std::string& ext) {
  if (ext == "*") return true;
  if (ext.empty()) return name.find('.') == std::string::npos;
  if (name.size() < ext.size() + 1) return false;
  const size_t at = name.size() - ext.size() - 1;
  return name[at] == '.' && EqualsIgnoringAsciiCase(std::string_view(name).substr(at + 1), ext);
}

std::string DropLeadingDot(const std::string& ext) {
  return !ext.empty() && ext[0] == '.' ? ext.substr(1) : ext;
}

// Calls visit(full path, stat) for each plain, non-hidden file matching ext, in
// directory order, until visit returns false. A missing directory visits nothing.
void ForEachFile(const std::string& dir, const std::string& ext,
                 const std::function<bool(const std::string&, const struct stat&)>& visit) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.' || !MatchesExtension(name, ext)) continue;
    const std::string path = JoinPath(dir, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!visit(path, st)) break;
  }
  ::closedir(d);
}

bool WriteAll(int fd, const char* data, size_t size) {
  TFileOps& ops = CurrentFileOps();
  while (size > 0) {
    const ssize_t n = ops.Write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool CopyContent(int from, int to) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(to, buf, static_cast<size_t>(n))) return false;
  }
}

// Move across file systems: the copy is complete and on disk under a hidden name
// before it replaces the target in one rename, so the target is never half-written.
bool CopyReplacing(const std::string& source, const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = dir + "." + base + ".XXXXXX";
  TFileOps& ops = CurrentFileOps();
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ops.OpenUnique(temp, O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(in, &st) == 0 && CopyContent(in, out) && ::fchmod(out, st.st_mode & 07777) == 0;
  if (ok) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);  // keeps the file's age for the age-based helpers
    ok = ops.Sync(out) == 0;
  }
  ::close(in);
  ok = ops.Close(out) == 0 && ok && CommitRename(temp, target, true).ok();
  if (!ok) {
    ops.Unlink(temp);
    return false;
  }
  ops.Unlink(source);
  return true;
}

}  // namespace

bool FileExists(const std::string& nativePath) { return ::access(nativePath.c_str(), F_OK) == 0; }

bool IsFileInUse(const std::string& path) { return ProbeFileUse(path) == TFileUse::InUse; }

TFileUse ProbeFileUse(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  // Gone, or a folder: not a file anyone writes (the open tells without a stat).
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return TFileUse::Missing;
  if (fd < 0 && errno == EISDIR) return TFileUse::Free;
  // On a read-only file system nobody can be writing it; the locks are looked at
  // all the same, through a descriptor for reading.
  if (fd < 0 && errno == EROFS) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return TFileUse::InUse;
  bool inUse = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (!inUse) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    inUse = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  }
  ::close(fd);  // also drops our flock
  return inUse ? TFileUse::InUse : TFileUse::Free;
}

bool MoveFileReplacing(const std::string& source, const std::string& target) {
  if (!IsRegularFile(source)) return false;
  // rename(2) replaces an existing target atomically; deleting it first would lose it
  // whenever the move then failed. The target's directory is synced at once: the
  // next writer to sync the source's directory (the next mail received, the next
  // state file) would make the file's leaving durable, and a power loss would then
  // keep it in neither directory.
  if (const Status moved = CommitRename(source, target, true); !moved) {
    if (moved.Errno() != EXDEV || !CopyReplacing(source, target)) return false;
  }
  return IsRegularFile(target);
}

int DeleteOldFiles(const std::string& dir, const std::string& ext, int days) {
  if (ext.empty()) return -1;
  const int64_t today = LocalDayNumber(Now());
  int count = 0;
  ForEachFile(dir, DropLeadingDot(ext), [&](const std::string& path, const struct stat& st) {
    if (days == 0 || today - LocalDayNumber(ModifiedAt(st)) > days) {
      CurrentFileOps().Unlink(path);
      ++count;  // counted even when the delete fails; it is tried again next time
    }
    return true;
  });
  return count;
}

int CountFiles(const std::string& dir, const std::string& ext) {
  if (ext.empty()) return -1;
  int count = 0;
  ForEachFile(dir, DropLeadingDot(ext), [&](const std::string&, const struct stat&) {
    ++count;
    return true;
  });
  return count;
}

std::string FirstFileOlderThan(const std::string& dir, const std::string& ext, int minutes) {
  if (ext.empty()) return "";
  const TimePoint limit = Now() - std::chrono::minutes(minutes);
  std::string found;
  ForEachFile(dir, DropLeadingDot(ext), [&](const std::string& path, const struct stat& st) {
    if (ModifiedAt(st) > limit) return true;
    found = path;
    return false;
  });
  return found;
}

TimePoint FileDateOrPast(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return ModifiedAt(st);
  // Ten years back on the local calendar; a 29 February becomes the 28th.
  const TimePoint now = Now();
  const LocalTime lt = ToLocalTime(now);
  const std::chrono::year_month_day ymd{std::chrono::year{lt.Year - 10},
                                        std::chrono::month{unsigned(lt.Month)},
                                        std::chrono::day{unsigned(lt.Day)}};
  const int day = ymd.ok() ? lt.Day : lt.Day - 1;
  return FromLocalTime(lt.Year - 10, lt.Month, day, lt.Hour, lt.Minute, lt.Second, lt.Millisecond);
}

int64_t FileSize64(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
}

}  // namespace zev
