#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>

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

namespace {

// Directory syncs asked for by many threads at once are merged: a caller needs a
// sync that began after its call (its rename is older than that sync), and when
// one is under way it waits for it to end and for the next, which it shares with
// everyone else who came meanwhile. Twenty SMTP sessions that renamed into the
// drop directory then cost a few syncs, not twenty.
class TDirectorySyncs {
 public:
  // 0, or the errno of the latest sync that began after the call.
  int Sync(const std::string& dir) {
    std::unique_lock lock(FMutex);
    TDir& d = FDirs[dir];
    const uint64_t needed = d.Started + 1;
    while (d.Finished < needed) {
      if (d.Running) {
        FDone.wait(lock);
        continue;
      }
      d.Running = true;
      const uint64_t generation = ++d.Started;
      lock.unlock();
      const int result = CurrentFileOps().SyncDirectory(dir) == 0 ? 0 : errno;
      lock.lock();
      d.Running = false;
      d.Finished = generation;
      d.Result = result;
      FDone.notify_all();
    }
    return d.Result;
  }

 private:
  struct TDir {
    uint64_t Started = 0, Finished = 0;  // generations of syncs
    bool Running = false;
    int Result = 0;  // of the generation Finished
  };
  std::mutex FMutex;
  std::condition_variable FDone;
  std::map<std::string, TDir> FDirs;  // the few directories files are handed to
};

TDirectorySyncs& DirectorySyncs() {
  static TDirectorySyncs syncs;
  return syncs;
}

}  // namespace

Status SyncDirectory(const std::string& dir) {
  if (const int err = DirectorySyncs().Sync(dir); err != 0)
    return Status::FromErrno("cannot sync directory " + dir, err);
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

// A batch keeps at most this many files open; beyond it a file is flushed and
// closed as it is added, which is safe, only slower.
constexpr size_t kBatchOpenFiles = 64;

TAtomicBatch::~TAtomicBatch() { DiscardFrom(0); }

Status TAtomicBatch::Add(const std::string& path, std::string_view bytes,
                         const TAtomicWrite& how) {
  // A name another file of the batch will take counts as taken already.
  if (!how.Replace)
    for (const TEntry& e : FFiles)
      if (e.Target == path) return Status::FromErrno("cannot write " + path, EEXIST);
  const std::string dir = how.TempDir.empty() ? DirectoryOf(path) : how.TempDir;
  TEntry e{{}, path, -1, how.Replace};
  e.Fd = CreateTemporary(dir, BaseOf(path), how.Mode, &e.Temp);
  if (e.Fd < 0) return Status::FromErrno("cannot create a temporary file in " + dir, errno);
  TFileOps& ops = CurrentFileOps();
  Status s = WriteAll(e.Fd, bytes, path);
  // The disk starts on it while the next mail is converted.
  if (s) ops.StartWriteback(e.Fd);
  if (s && FOpen >= kBatchOpenFiles) {
    if (ops.Sync(e.Fd) != 0) s = Status::FromErrno("cannot flush " + path, errno);
    if (ops.Close(e.Fd) != 0 && s) s = Status::FromErrno("cannot close " + path, errno);
    e.Fd = -1;
  }
  if (!s) {
    if (e.Fd >= 0) ops.Close(e.Fd);
    ops.Unlink(e.Temp);
    return s;
  }
  if (e.Fd >= 0) ++FOpen;
  FFiles.push_back(std::move(e));
  return s;
}

void TAtomicBatch::DiscardFrom(size_t mark) {
  TFileOps& ops = CurrentFileOps();
  for (size_t i = mark; i < FFiles.size(); ++i) {
    if (FFiles[i].Fd >= 0) {
      ops.Close(FFiles[i].Fd);
      --FOpen;
    }
    ops.Unlink(FFiles[i].Temp);
  }
  if (mark < FFiles.size()) FFiles.resize(mark);
  while (!FGroups.empty() && FGroups.back().End > mark) FGroups.pop_back();
}

void TAtomicBatch::EndGroup(std::string tag) {
  const size_t begin = FGroups.empty() ? 0 : FGroups.back().End;
  if (FFiles.size() > begin) FGroups.push_back({std::move(tag), FFiles.size()});
}

Status TAtomicBatch::FlushAll() {
  TFileOps& ops = CurrentFileOps();
  Status first = Status::Ok();
  for (TEntry& e : FFiles) {
    if (e.Fd < 0) continue;
    if (ops.Sync(e.Fd) != 0 && first) first = Status::FromErrno("cannot flush " + e.Target, errno);
    if (ops.Close(e.Fd) != 0 && first) first = Status::FromErrno("cannot close " + e.Target, errno);
    e.Fd = -1;
    --FOpen;
  }
  return first;
}

Status TAtomicBatch::TargetsUsable(size_t from, size_t to, std::set<std::string>& seen) const {
  for (size_t i = from; i < to; ++i) {
    const std::string dir = DirectoryOf(FFiles[i].Target);
    if (seen.count(dir)) continue;  // a batch's files go to a few folders: one look each
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0)
      return Status::FromErrno("cannot hand over to " + FFiles[i].Target, errno);
    if (!S_ISDIR(st.st_mode))
      return Status::FromErrno("cannot hand over to " + FFiles[i].Target, ENOTDIR);
    seen.insert(dir);
  }
  return Status::Ok();
}

// Renames the group's files in order until one fails; what was renamed stays: it
// may have been taken already.
TAtomicBatch::TGroupResult TAtomicBatch::RenameGroup(size_t from, size_t to,
                                                     std::set<std::string>& dirs) {
  TFileOps& ops = CurrentFileOps();
  for (size_t i = from; i < to; ++i) {
    if (ops.Rename(FFiles[i].Temp, FFiles[i].Target, FFiles[i].Replace) != 0)
      return {Status::FromErrno("cannot rename to " + FFiles[i].Target, errno), i - from};
    dirs.insert(DirectoryOf(FFiles[i].Target));
  }
  return {Status::Ok(), to - from};
}

std::vector<TAtomicBatch::TPlannedGroup> TAtomicBatch::PlanGroups(std::vector<Status>& usable) const {
  std::vector<TPlannedGroup> plan;
  std::set<std::string> folders;  // found usable
  for (size_t g = 0, from = 0; g < FGroups.size(); from = FGroups[g++].End) {
    usable.push_back(TargetsUsable(from, FGroups[g].End, folders));
    if (!usable.back()) continue;
    TPlannedGroup& planned = plan.emplace_back(TPlannedGroup{FGroups[g].Tag, {}});
    for (size_t i = from; i < FGroups[g].End; ++i)
      planned.Files.push_back({FFiles[i].Temp, FFiles[i].Target});
  }
  return plan;
}

// A folder that could not be synced holds files that are out already: each group
// with a file there reports it, with what it handed over.
void TAtomicBatch::SyncTargets(const std::set<std::string>& dirs, TCommitResult& result) const {
  for (const std::string& dir : dirs) {
    const Status s = SyncDirectory(dir);
    if (s) continue;
    for (size_t g = 0, from = 0; g < FGroups.size(); from = FGroups[g++].End) {
      TGroupResult& group = result.Groups[g];
      const auto first = FFiles.begin() + static_cast<std::ptrdiff_t>(from);
      const bool there = std::any_of(
          first, first + static_cast<std::ptrdiff_t>(group.HandedOver),
          [&](const TEntry& e) { return DirectoryOf(e.Target) == dir; });
      if (there && group.Result) group.Result = s;
    }
  }
}

TAtomicBatch::TCommitResult TAtomicBatch::Commit(const TIntent& intent) {
  EndGroup({});
  TCommitResult result;
  std::vector<Status> usable;
  std::vector<TPlannedGroup> plan;
  result.Batch = FlushAll();
  if (result.Batch) plan = PlanGroups(usable);
  if (result.Batch && intent && !plan.empty()) result.Batch = intent(plan);
  if (!result.Batch) {
    DiscardFrom(0);
    return result;
  }
  std::set<std::string> dirs;
  std::vector<TEntry> left;  // of groups whose rename failed: the caller discards them
  for (size_t g = 0, from = 0; g < FGroups.size(); from = FGroups[g++].End) {
    if (!usable[g]) {
      for (size_t i = from; i < FGroups[g].End; ++i) CurrentFileOps().Unlink(FFiles[i].Temp);
      result.Groups.push_back({usable[g], 0});
      continue;
    }
    result.Groups.push_back(RenameGroup(from, FGroups[g].End, dirs));
    for (size_t i = from + result.Groups.back().HandedOver; i < FGroups[g].End; ++i)
      left.push_back(FFiles[i]);
  }
  SyncTargets(dirs, result);
  FFiles = std::move(left);
  FGroups.clear();
  return result;
}

}  // namespace zev
