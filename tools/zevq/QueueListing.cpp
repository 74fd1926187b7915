// Listing a queue's folder.
#include "tools/zevq/QueueListing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "common/ksLib2.h"
#include "platform/Ascii.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

TimePoint ModifiedAt(const struct stat& st) {
  using namespace std::chrono;
  const auto since = seconds{st.st_mtim.tv_sec} + nanoseconds{st.st_mtim.tv_nsec};
  return TimePoint{duration_cast<TimePoint::duration>(since)};
}

// The number on the first line of a job's state file; nullopt when it has none
// (never sent back) or it holds no number. The attendant owns the file; it is
// only read here.
std::optional<int64_t> StateNumber(const std::string& jobFile) {
  const size_t dot = jobFile.rfind('.');
  const size_t slash = jobFile.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  std::ifstream in(jobFile.substr(0, dot) + ".q", std::ios::binary);
  std::string line;
  int64_t n = 0;
  if (!in || !std::getline(in, line) || !ToInt64(Trim(line), n)) return std::nullopt;
  return n;
}

// The item at path, when it is a plain file (a link is no item: acting on it
// would reach outside the folder).
std::optional<TQueueItem> ItemAt(const TQueue& queue, const std::string& folder,
                                 const std::string& name, bool details) {
  const std::string path = folder + "/" + name;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  TQueueItem item{name, static_cast<int64_t>(st.st_size), ModifiedAt(st), std::nullopt,
                  std::nullopt};
  if (details && queue.HasReasons) item.Reason = ReadSetAsideReason(path);
  // A state file value n counts n + 1 returns (0 is written at the first).
  if (details && queue.Folder == &TGlobalConfig::QueuePath)
    if (const auto n = StateNumber(path)) item.Returns = *n + 1;
  return item;
}

}  // namespace

std::string QueueFolder(const TQueue& queue, const TGlobalConfig& config) {
  return NativePath(config.*queue.Folder);
}

TQueueListing ListQueue(const TQueue& queue, const TGlobalConfig& config, bool details) {
  TQueueListing listing{&queue, config.*queue.Folder, QueueFolder(queue, config), false, {}};
  DIR* d = ::opendir(listing.Folder.c_str());
  if (!d) return listing;
  listing.Exists = true;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!IsItemName(queue, name)) continue;
    if (auto item = ItemAt(queue, listing.Folder, name, details))
      listing.Items.push_back(std::move(*item));
  }
  ::closedir(d);
  std::sort(listing.Items.begin(), listing.Items.end(),
            [](const TQueueItem& a, const TQueueItem& b) { return a.Name < b.Name; });
  return listing;
}

std::optional<TQueueItem> FindItem(const TQueue& queue, const TGlobalConfig& config,
                                   const std::string& name) {
  if (!IsItemName(queue, name)) return std::nullopt;
  return ItemAt(queue, QueueFolder(queue, config), name, true);
}

TQueueSummary Summarize(const TQueueListing& listing) {
  TQueueSummary s;
  for (const TQueueItem& item : listing.Items) {
    ++s.Items;
    s.Bytes += item.Size;
    if (!s.Oldest || item.Modified < *s.Oldest) s.Oldest = item.Modified;
  }
  return s;
}

}  // namespace zev
