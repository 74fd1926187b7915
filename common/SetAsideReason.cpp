// The reason file beside a set-aside mail: written, read, removed, and orphans cleared.
#include "common/SetAsideReason.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "common/ksLib2.h"
#include "platform/AtomicFile.h"
#include "platform/FileOps.h"

namespace zev {
namespace {

// A reason file is a few hundred bytes; more is not one.
constexpr std::streamsize kMaxReasonBytes = 16 * 1024;

// What ties a reason to its mail: the mail's size and last-write time as it lay
// in the folder when the reason was written. A move keeps both.
struct TMailIdentity {
  int64_t Size = -1;
  int64_t ModifiedNs = 0;
  bool operator==(const TMailIdentity&) const = default;
};

std::optional<TMailIdentity> IdentityOf(const std::string& mail) {
  struct stat st {};
  if (::lstat(mail.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return TMailIdentity{static_cast<int64_t>(st.st_size),
                       int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One line per field, whatever the text held.
std::string OneLine(std::string text) {
  for (char& ch : text)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
  return text;
}

std::string Format(const TSetAsideReason& r, const TMailIdentity& mail) {
  std::string text = "Time: " + OneLine(r.Time) + "\n";
  text += "Transaction: " + OneLine(r.Transaction) + "\n";
  text += "File: " + OneLine(r.File) + "\n";
  if (r.Result >= 0) text += "Result: " + std::to_string(r.Result) + "\n";
  text += "Reason: " + OneLine(r.Reason) + "\n";
  text += "Mail: " + std::to_string(mail.Size) + " " + std::to_string(mail.ModifiedNs) + "\n";
  return text;
}

// The fields of a reason file and the identity it names; nullopt without one.
std::optional<std::pair<TSetAsideReason, TMailIdentity>> Parse(std::istream& in) {
  TSetAsideReason r;
  std::optional<TMailIdentity> mail;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon), value = line.substr(colon + 2);
    int64_t n = 0;
    if (key == "Time") r.Time = value;
    if (key == "Transaction") r.Transaction = value;
    if (key == "File") r.File = value;
    if (key == "Reason") r.Reason = value;
    if (key == "Result" && ToInt64(value, n) && n >= 0 && n <= INT32_MAX) r.Result = static_cast<int>(n);
    const size_t blank = value.find(' ');
    TMailIdentity id;
    if (key == "Mail" && blank != std::string::npos && ToInt64(value.substr(0, blank), id.Size) &&
        ToInt64(value.substr(blank + 1), id.ModifiedNs))
      mail = id;
  }
  if (!mail) return std::nullopt;
  return std::make_pair(r, *mail);
}

std::optional<std::pair<TSetAsideReason, TMailIdentity>> ReadReasonFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<size_t>(kMaxReasonBytes), '\0');
  in.read(bytes.data(), kMaxReasonBytes);
  bytes.resize(static_cast<size_t>(in.gcount()));
  std::istringstream text(bytes);
  return Parse(text);
}

// The reasons folder of folder, made when missing; its new entry is synced, so a
// reason synced inside it cannot lose its folder to a power loss.
Status EnsureReasonFolder(const std::string& folder) {
  const std::string reasons = folder + "/" + kSetAsideReasonFolder;
  if (::mkdir(reasons.c_str(), 0750) == 0) return SyncDirectory(folder);
  if (errno == EEXIST) return Status::Ok();
  return Status::FromErrno("cannot create " + reasons, errno);
}

TimePoint ModifiedAt(const struct stat& st) {
  using namespace std::chrono;
  const auto since = seconds{st.st_mtim.tv_sec} + nanoseconds{st.st_mtim.tv_nsec};
  return TimePoint{duration_cast<TimePoint::duration>(since)};
}

}  // namespace

std::string SetAsideReasonPath(const std::string& mail) {
  return DirectoryOf(mail) + "/" + kSetAsideReasonFolder + "/" + NameOf(mail);
}

Status WriteSetAsideReason(const std::string& mail, const TSetAsideReason& reason) {
  const std::optional<TMailIdentity> id = IdentityOf(mail);
  if (!id) return Status::Error("no reason written: " + mail + " is not there");
  if (Status s = EnsureReasonFolder(DirectoryOf(mail)); !s) return s;
  return WriteFileAtomic(SetAsideReasonPath(mail), Format(reason, *id));
}

std::optional<TSetAsideReason> ReadSetAsideReason(const std::string& mail) {
  const auto read = ReadReasonFile(SetAsideReasonPath(mail));
  if (!read || IdentityOf(mail) != read->second) return std::nullopt;
  return read->first;
}

Status RemoveSetAsideReason(const std::string& mail) {
  const std::string path = SetAsideReasonPath(mail);
  if (CurrentFileOps().Unlink(path) == 0 || errno == ENOENT) return Status::Ok();
  return Status::FromErrno("cannot remove " + path, errno);
}

int RemoveOrphanedReasons(const std::string& folder, TimePoint before) {
  const std::string reasons = folder + "/" + kSetAsideReasonFolder;
  DIR* d = ::opendir(reasons.c_str());
  if (!d) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = reasons + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ModifiedAt(st) >= before)
      continue;
    // A hidden name is the temporary file of a write cut short; a visible one is
    // kept while it still belongs to its mail.
    if (name[0] != '.') {
      const std::string mail = folder + "/" + name;
      const auto read = ReadReasonFile(path);
      if (read && IdentityOf(mail) == read->second) continue;
    }
    if (CurrentFileOps().Unlink(path) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

}  // namespace zev
