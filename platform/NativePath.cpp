#include "platform/NativePath.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "platform/Ascii.h"

namespace zev {
namespace {

// Enough for every folder a gateway configures many times over; past it the cache
// starts again rather than grow with paths that are used once.
constexpr size_t kMaxCachedFolders = 4096;

enum class TKind { Missing, File, Directory };

// What the first len bytes of path name. path[len] is a separator or the end, so
// the prefix is terminated in place instead of copied.
TKind KindOfPrefix(std::string& path, size_t len) {
  const char saved = path[len];
  path[len] = '\0';
  struct stat st;
  const bool found = stat(path.c_str(), &st) == 0;
  path[len] = saved;
  if (!found) return TKind::Missing;
  return S_ISDIR(st.st_mode) ? TKind::Directory : TKind::File;
}

// The entry of dir that name matches ignoring case: the exact spelling if present,
// otherwise the first match in byte order; "" when none does or dir cannot be read.
std::string FindEntryIgnoringCase(const std::string& dir, std::string_view name) {
  DIR* d = opendir(dir.c_str());
  if (!d) return {};
  std::string best;
  while (const dirent* e = readdir(d)) {
    const std::string_view entry = e->d_name;
    if (!EqualsIgnoreCase(entry, name)) continue;  // ASCII letters only, any locale
    if (entry == name) {
      best = entry;
      break;
    }
    if (best.empty() || entry < best) best = entry;
  }
  closedir(d);
  return best;
}

struct TStringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Spelled folder path -> the path it exists under. Both have the same length: only
// the case of ASCII letters differs. Holds folders that existed when they were found.
class TFolderCache {
 public:
  // The length of the longest cached folder prefix of spelled beyond rootLen (ending at
  // a part's end), with that prefix of out replaced by its resolution; rootLen if none.
  size_t ResolvePrefix(const std::string& spelled, size_t rootLen, std::string& out) {
    std::shared_lock lock(FMutex);
    size_t end = spelled.size();
    while (end > rootLen) {
      while (end > rootLen && spelled[end - 1] == '/') --end;
      if (end <= rootLen) break;
      const auto it = FFolders.find(std::string_view(spelled.data(), end));
      if (it != FFolders.end()) {
        out.replace(0, end, it->second);
        return end;
      }
      while (end > rootLen && spelled[end - 1] != '/') --end;
    }
    return rootLen;
  }

  void Remember(std::string_view spelled, std::string_view resolved) {
    std::unique_lock lock(FMutex);
    if (FFolders.size() >= kMaxCachedFolders) FFolders.clear();
    FFolders.try_emplace(std::string(spelled), resolved);
  }

  void Forget(std::string_view spelled) {
    std::unique_lock lock(FMutex);
    if (const auto it = FFolders.find(spelled); it != FFolders.end()) FFolders.erase(it);
  }

 private:
  std::shared_mutex FMutex;
  std::unordered_map<std::string, std::string, TStringHash, std::equal_to<>> FFolders;
};

TFolderCache& FolderCache() {
  static TFolderCache cache;
  return cache;
}

// Looks up each part of spelled after start in out (whose first start bytes are
// resolved already) and replaces it with the spelling it exists under. False when
// that resolved prefix came from the cache and is gone: nothing below it can be
// trusted then.
bool ResolveParts(const std::string& spelled, size_t start, bool cachedPrefix, std::string& out) {
  bool prefixChecked = !cachedPrefix;
  bool parentExists = true;
  size_t pos = start;
  while (pos < spelled.size() && parentExists) {
    if (spelled[pos] == '/') {
      ++pos;
      continue;
    }
    size_t end = spelled.find('/', pos);
    if (end == std::string::npos) end = spelled.size();
    const std::string_view name(spelled.data() + pos, end - pos);
    if (name != "." && name != "..") {
      TKind kind = KindOfPrefix(out, end);
      if (kind == TKind::Missing) {
        if (!prefixChecked && KindOfPrefix(out, start) != TKind::Directory) return false;
        const std::string entry = FindEntryIgnoringCase(out.substr(0, pos), name);
        if (!entry.empty()) {
          out.replace(pos, entry.size(), entry);
          kind = KindOfPrefix(out, end);
        }
      }
      prefixChecked = true;  // a part below it exists, or the prefix was checked
      if (kind == TKind::Directory)
        FolderCache().Remember(std::string_view(spelled.data(), end),
                               std::string_view(out.data(), end));
      else
        parentExists = false;  // nothing exists below a file or a missing part
    }
    pos = end;
  }
  return prefixChecked || KindOfPrefix(out, start) == TKind::Directory;
}

// spelled with each existing part in the spelling it exists under; the first rootLen
// bytes ("$ZEV_HOME/drives/x") are taken as they are.
std::string ResolveCase(const std::string& spelled, size_t rootLen) {
  for (;;) {
    std::string out = spelled;
    const size_t start = FolderCache().ResolvePrefix(spelled, rootLen, out);
    if (ResolveParts(spelled, start, start > rootLen, out)) return out;
    FolderCache().Forget(std::string_view(spelled.data(), start));
  }
}

}  // namespace

std::string ZevHomeFor(const char* value) {
  return (value && *value) ? std::string(value) : std::string("/var/lib/zevlink");
}

std::string ZevHome() { return ZevHomeFor(std::getenv("ZEV_HOME")); }

std::string RegistryPath() { return ZevHome() + "/registry.db"; }

std::string NativePath(const std::string& configured) {
  const bool drive = configured.size() >= 2 &&
                     std::isalpha(static_cast<unsigned char>(configured[0])) &&
                     configured[1] == ':';
  std::string native;
  if (drive) {
    native = ZevHome() + "/drives/" +
             ToLowerAscii(configured[0]);
    if (configured.size() > 2 && configured[2] != '\\' && configured[2] != '/') native += '/';
  }
  const size_t rootLen = native.size();
  native.append(configured, drive ? 2 : 0);
  for (size_t i = rootLen; i < native.size(); ++i)
    if (native[i] == '\\') native[i] = '/';
  return drive ? ResolveCase(native, rootLen) : native;
}

std::string NativeFileIgnoringCase(const std::string& configured) {
  const std::string native = NativePath(configured);
  const size_t slash = native.rfind('/');
  if (slash == std::string::npos || access(native.c_str(), F_OK) == 0) return native;
  const std::string dir = slash == 0 ? "/" : native.substr(0, slash);
  const std::string found = FindEntryIgnoringCase(dir, std::string_view(native).substr(slash + 1));
  return found.empty() ? native : native.substr(0, slash + 1) + found;
}

bool ForceDirectories(const std::string& nativeDir) {
  std::error_code ec;
  std::filesystem::create_directories(nativeDir, ec);
  return std::filesystem::is_directory(nativeDir, ec);
}

}  // namespace zev
