#include "support/FaultInjectionFileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/TempHome.h"

namespace zev::test {
namespace {

namespace fs = std::filesystem;

// One spelling per path, so that a directory synced under one name is the
// directory its files were renamed into under another.
std::string Normal(const std::string& path) {
  std::error_code ec;
  std::string p = fs::absolute(path, ec).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool IsPlainFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string DirectoryOf(const std::string& normal) {
  return fs::path(normal).parent_path().string();
}

std::string BaseNameOf(const std::string& normal) { return fs::path(normal).filename().string(); }

}  // namespace

int64_t FaultInjectionFileOps::Operations() const {
  std::lock_guard lock(FMutex);
  return static_cast<int64_t>(FJournal.size());
}

std::vector<std::string> FaultInjectionFileOps::Journal() const {
  std::lock_guard lock(FMutex);
  return FJournal;
}

void FaultInjectionFileOps::CutAfter(int64_t n) {
  std::lock_guard lock(FMutex);
  FCut = n;
}

bool FaultInjectionFileOps::Admit(const std::string& what) {
  FJournal.push_back(what);
  if (!FCut || static_cast<int64_t>(FJournal.size()) <= *FCut) return true;
  errno = EIO;
  return false;
}

std::string FaultInjectionFileOps::NameOf(int fd) const {
  const auto it = FOpen.find(fd);
  return it == FOpen.end() ? "descriptor " + std::to_string(fd) : FFiles[it->second].Name;
}

FaultInjectionFileOps::TFileId FaultInjectionFileOps::FileAt(const std::string& path) {
  if (const auto it = FNames.find(path); it != FNames.end()) return it->second;
  if (!IsPlainFile(path)) return std::nullopt;
  // Written before this object saw it: on disk as it is.
  const std::string bytes = ReadFile(path);
  FFiles.push_back({path, bytes, bytes});
  return FNames[path] = FFiles.size() - 1;
}

size_t FaultInjectionFileOps::NewFile(const std::string& path) {
  Changing(path, std::nullopt);
  FFiles.push_back({path, {}, {}});
  return FNames[path] = FFiles.size() - 1;
}

void FaultInjectionFileOps::Changing(const std::string& path, TFileId before) {
  FUnsynced[DirectoryOf(path)].emplace(BaseNameOf(path),
                                       before);  // the first change keeps its before
}

int FaultInjectionFileOps::Open(const std::string& path, int flags, mode_t mode) {
  std::lock_guard lock(FMutex);
  if (!Admit("open " + path)) return -1;
  const std::string p = Normal(path);
  const TFileId before = FileAt(p);
  const int fd = TPosixFileOps().Open(path, flags, mode);
  if (fd < 0) return fd;
  const size_t id = before ? *before : NewFile(p);
  if (flags & O_TRUNC) FFiles[id].Written.clear();
  FOpen[fd] = id;
  return fd;
}

int FaultInjectionFileOps::OpenUnique(std::string& pattern, int flags) {
  std::lock_guard lock(FMutex);
  if (!Admit("open " + pattern)) return -1;
  const int fd = TPosixFileOps().OpenUnique(pattern, flags);
  if (fd >= 0) FOpen[fd] = NewFile(Normal(pattern));
  return fd;
}

ssize_t FaultInjectionFileOps::Write(int fd, const void* data, size_t size) {
  std::lock_guard lock(FMutex);
  if (!Admit("write " + NameOf(fd))) return -1;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  const ssize_t n = TPosixFileOps().Write(fd, data, size);
  const auto it = FOpen.find(fd);
  if (n > 0 && at >= 0 && it != FOpen.end()) {
    std::string& bytes = FFiles[it->second].Written;
    const size_t from = static_cast<size_t>(at), count = static_cast<size_t>(n);
    if (bytes.size() < from + count) bytes.resize(from + count);
    bytes.replace(from, count, static_cast<const char*>(data), count);
  }
  return n;
}

// The syncs are kept in the record only: what reaches the disk is this object's
// business, and a real fsync would make every cut point cost a disk flush.
int FaultInjectionFileOps::Sync(int fd) {
  std::lock_guard lock(FMutex);
  if (!Admit("sync " + NameOf(fd))) return -1;
  if (::fcntl(fd, F_GETFD) < 0) return -1;
  const auto it = FOpen.find(fd);
  if (it != FOpen.end()) FFiles[it->second].Synced = FFiles[it->second].Written;
  return 0;
}

int FaultInjectionFileOps::Close(int fd) {
  std::lock_guard lock(FMutex);
  const bool admitted = Admit("close " + NameOf(fd));
  FOpen.erase(fd);
  if (admitted) return TPosixFileOps().Close(fd);
  // The descriptor goes all the same, as it would with the stopped machine.
  ::close(fd);
  errno = EIO;
  return -1;
}

int FaultInjectionFileOps::Rename(const std::string& from, const std::string& to, bool replace) {
  std::lock_guard lock(FMutex);
  if (!Admit("rename " + from + " " + to)) return -1;
  const std::string f = Normal(from), t = Normal(to);
  const TFileId moved = FileAt(f), replaced = FileAt(t);
  const int result = TPosixFileOps().Rename(from, to, replace);
  if (result != 0) return result;
  Changing(f, moved);
  Changing(t, replaced);
  FNames.erase(f);
  if (moved)
    FNames[t] = *moved;
  else
    FNames.erase(t);
  return 0;
}

int FaultInjectionFileOps::Unlink(const std::string& path) {
  std::lock_guard lock(FMutex);
  if (!Admit("unlink " + path)) return -1;
  const std::string p = Normal(path);
  const TFileId removed = FileAt(p);
  const int result = TPosixFileOps().Unlink(path);
  if (result != 0) return result;
  Changing(p, removed);
  FNames.erase(p);
  return 0;
}

int FaultInjectionFileOps::SyncDirectory(const std::string& dir) {
  std::lock_guard lock(FMutex);
  if (!Admit("sync directory " + dir)) return -1;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  ::close(fd);
  FUnsynced.erase(Normal(dir));
  return 0;
}

void FaultInjectionFileOps::DropUnsyncedData() {
  std::lock_guard lock(FMutex);
  // What each known name holds after the loss: a name changed since its
  // directory's last sync what it held then, any other what it holds now.
  std::map<std::string, TFileId> kept(FNames.begin(), FNames.end());
  for (const auto& [dir, names] : FUnsynced)
    for (const auto& [name, before] : names) kept[dir + "/" + name] = before;
  FNames.clear();
  for (const auto& [path, file] : kept) {
    if (!file) {
      ::unlink(path.c_str());
      continue;
    }
    // Rewritten only when it differs, so what stayed keeps its date.
    const std::string& bytes = FFiles[*file].Synced;
    if (!IsPlainFile(path) || ReadFile(path) != bytes) {
      ::unlink(path.c_str());
      WriteFile(path, bytes);
    }
    FNames[path] = *file;
  }
  for (TFile& f : FFiles) f.Written = f.Synced;
  FUnsynced.clear();
  FOpen.clear();
  FCut.reset();
}

}  // namespace zev::test
