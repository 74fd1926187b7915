#include "zevdist/service/DropQueue.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/ksLib2.h"

namespace zev {
namespace {

bool IsMailName(const char* name) {
  const std::string n(name);
  return n.size() > 4 && n[0] != '.' && EndsWithCI(n, ".eml");
}

}  // namespace

void TDropQueue::List(const std::string& nativeDir) {
  FDir = nativeDir;
  FNames.clear();
  DIR* d = opendir(nativeDir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (const dirent* e = readdir(d))
    if (IsMailName(e->d_name)) names.emplace_back(e->d_name);
  closedir(d);
  // Name order is stable whatever order the file system lists in; the listener's
  // names begin with their time of receipt, so it is the order of arrival too.
  std::sort(names.begin(), names.end());
  FNames.assign(names.begin(), names.end());
}

std::optional<TDropFile> TDropQueue::Next(const std::string& nativeDir) {
  if (nativeDir != FDir || FNames.empty()) List(nativeDir);
  while (!FNames.empty()) {
    TDropFile f{FNames.front(), FDir + "/" + FNames.front(), 0};
    FNames.pop_front();
    struct stat st {};
    if (stat(f.NativeName.c_str(), &st) != 0) {
      f.Gone = errno == ENOENT;
      if (f.Gone) return f;
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;  // only ordinary files are mail
    f.Size = st.st_size;
    return f;
  }
  return std::nullopt;
}

void TDropQueue::PutBack(const std::string& name) { FNames.push_front(name); }

void TDropQueue::Clear() {
  FDir.clear();
  FNames.clear();
}

}  // namespace zev
