/*
 * Turns sender-given attachment names into bounded base names, derives a per-mail prefix from the
 * mail file, and writes each attachment under the first prefix candidate whose name is free or
 * already holds the same bytes. NameUse reads what a candidate name holds without following links,
 * and SaveAttachmentFile uses it to choose between creating the file, replacing it, or moving to
 * the next candidate.
 */
#include "zevdist/decoder/zevMIMEAttach.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/ksLib2.h"
#include "platform/AtomicFile.h"
#include "platform/NativePath.h"
#include "zevdist/decoder/zevMIMECharset.h"

namespace zev {
namespace {

constexpr int kNameAttempts = 20;
// Candidate maps any seed to 100 plus a remainder below 899; Seed 5 gives 105 at attempt 0 and 107
// at attempt 2.
constexpr uint32_t kPrefixNumbers = 899;  // 100 to 998

// Only reached after control bytes are dropped, so the terminating NUL that strchr also finds
// never counts.
bool IsForbidden(unsigned char c) { return std::strchr("<>:\"|?*", c) != nullptr; }

// Cuts a UTF-8 text to at most n bytes without splitting a sequence.
std::string CutUtf8(const std::string& text, size_t n) {
  if (text.size() <= n) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// What a name in the attachment directory holds, seen from the file to be saved.
enum class TNameUse { Free, SameBytes, Other };

// Compares without following a link: a link is never this mail's copy.
TNameUse NameUse(const std::string& path, std::string_view data) {
  struct stat st {};
  // Any lstat failure except a missing entry counts as taken.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? TNameUse::Free : TNameUse::Other;
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != data.size())
    return TNameUse::Other;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return TNameUse::Other;
  char buffer[64 * 1024];
  bool same = true;
  while (same && !data.empty()) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, data.size()));
    if (n < 0 && errno == EINTR) continue;
    // A read that ends before data is used up fails this test, so a file that shrank is Other.
    same = n > 0 && std::memcmp(buffer, data.data(), static_cast<size_t>(n)) == 0;
    if (same) data.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
  return same ? TNameUse::SameBytes : TNameUse::Other;
}

}  // namespace

std::string FileExtension(const std::string& name) {
  // A separator found last means no extension: "a.b/c" gives "", and "x.tar.gz" gives ".gz".
  const size_t pos = name.find_last_of(".\\/:");
  if (pos == std::string::npos || name[pos] != '.') return {};
  return name.substr(pos);
}

std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool IsSavableExtension(const std::string& ext, const std::string& blocked) {
  return !ext.empty() && ext != "." && blocked.find(ext) == std::string::npos;
}

std::string TAttachmentPrefix::Candidate(int attempt) const {
  const uint32_t number = 100 + (Seed + static_cast<uint32_t>(attempt)) % kPrefixNumbers;
  return "[" + Stamp + std::to_string(number) + "]";
}

TAttachmentPrefix MailAttachmentPrefix(const std::string& nativePath) {
  struct stat st {};
  if (::stat(nativePath.c_str(), &st) != 0) return {CompactStamp(Now()), 0};
  const TimePoint written{std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec))};
  const size_t slash = nativePath.rfind('/');
  const std::string name = slash == std::string::npos ? nativePath : nativePath.substr(slash + 1);
  const std::string digest = Md5Hex(name + "|" + std::to_string(st.st_size));
  // The first eight hex digits of the digest, so the same name and size always give the same seed.
  const uint32_t seed = digest.size() >= 8 ? std::stoul(digest.substr(0, 8), nullptr, 16) : 0;
  return {CompactStamp(written), seed};
}

std::string SafeAttachmentName(const std::string& name) {
  const size_t slash = name.find_last_of("\\/");
  std::string base;
  for (unsigned char c : ValidUtf8(slash == std::string::npos ? name : name.substr(slash + 1))) {
    if (c < 0x20 || c == 0x7F) continue;
    base += IsForbidden(c) ? '_' : static_cast<char>(c);
  }
  // Windows drops trailing dots and blanks, which would change the extension.
  while (!base.empty() && (base.back() == '.' || base.back() == ' ')) base.pop_back();
  // Runs after the trailing cut, so an all-blank name becomes empty.
  const size_t first = base.find_first_not_of(' ');
  base = first == std::string::npos ? std::string() : base.substr(first);
  if (base.size() > kMaxAttachmentName) {
    std::string ext = FileExtension(base);
    // Example: a 250-byte name ending in ".pdf" keeps ".pdf" and a 196-byte stem; an extension
    // over 100 bytes is dropped and the whole name is cut to 200.
    if (ext.size() > kMaxAttachmentName / 2) ext.clear();
    base = CutUtf8(base.substr(0, base.size() - ext.size()), kMaxAttachmentName - ext.size()) + ext;
  }
  return base;
}

std::string SaveAttachmentFile(const std::string& nativeDir, const TAttachmentPrefix& prefix,
                               const std::string& safeName, std::string_view data,
                               const std::vector<std::string>& taken, std::string& error,
                               TAtomicBatch* batch) {
  if (safeName.empty() || safeName.find('/') != std::string::npos) {
    error = "no usable file name";
    return {};
  }
  TAtomicWrite how;
  how.TempDir = nativeDir + "/tmp";
  how.Mode = 0666;  // the umask decides, as for any file the gateway hands on
  // The tmp folder is made before any attempt, because the atomic writer creates the file there
  // first.
  ForceDirectories(how.TempDir);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = prefix.Candidate(attempt) + safeName;
    // Two attachments of one mail with the same name thus get different prefixes.
    if (std::find(taken.begin(), taken.end(), name) != taken.end()) continue;
    const std::string path = nativeDir + "/" + name;
    const TNameUse use = NameUse(path, data);
    if (use == TNameUse::Other) continue;
    // Replacing is allowed only over this mail's identical copy.
    how.Replace = use == TNameUse::SameBytes;
    const Status written = batch ? batch->Add(path, data, how) : WriteFileAtomic(path, data, how);
    if (written) return name;
    // Made by someone else since it was looked at: the next name.
    if (!how.Replace && written.Errno() == EEXIST) continue;
    error = written.message();
    return {};
  }
  error = "no free file name";
  return {};
}

}  // namespace zev
