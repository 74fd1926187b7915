#include "zevdist/decoder/zevMIMEAttach.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "common/ksLib2.h"
#include "zevdist/decoder/zevMIMECharset.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

constexpr int kNameAttempts = 20;

bool IsForbidden(unsigned char c) { return std::strchr("<>:\"|?*", c) != nullptr; }

// Cuts a UTF-8 text to at most n bytes without splitting a sequence.
std::string CutUtf8(const std::string& text, size_t n) {
  if (text.size() <= n) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string FileExtension(const std::string& name) {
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

std::string NewAttachmentPrefix() {
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> number(100, 998);
  return "[" + StampWithNumber(number(random)) + "]";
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
  const size_t first = base.find_first_not_of(' ');
  base = first == std::string::npos ? std::string() : base.substr(first);
  if (base.size() > kMaxAttachmentName) {
    std::string ext = FileExtension(base);
    if (ext.size() > kMaxAttachmentName / 2) ext.clear();
    base = CutUtf8(base.substr(0, base.size() - ext.size()), kMaxAttachmentName - ext.size()) + ext;
  }
  return base;
}

std::string SaveAttachmentFile(const std::string& nativeDir, const std::string& prefix,
                               const std::string& safeName, std::string_view data,
                               std::string& error) {
  if (safeName.empty() || safeName.find('/') != std::string::npos) {
    error = "no usable file name";
    return {};
  }
  ForceDirectories(nativeDir);
  std::string name = prefix + safeName;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string path = nativeDir + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
      name = NewAttachmentPrefix() + safeName;
      continue;
    }
    if (fd < 0) {
      error = std::strerror(errno);
      return {};
    }
    const bool written = WriteAll(fd, data);
    const int savedErrno = errno;
    if (::close(fd) != 0 || !written) {
      ::unlink(path.c_str());
      error = std::strerror(written ? errno : savedErrno);
      return {};
    }
    return name;
  }
  error = "no free file name";
  return {};
}

}  // namespace zev
