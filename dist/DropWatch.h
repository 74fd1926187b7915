// DropWatch: lets the idle distributor sleep until something happens instead of
// listing the drop directory every millisecond. Wakes on a new or renamed file in
// the drop directory (inotify), on a request posted to the service thread, or at
// the next boundary of the wall-clock second, when the housekeeping tick is due.
//
// A directory that does not exist (yet) is watched by falling back to the
// one-second wake-up; the watch follows the directory when the configured path
// changes. Service thread only.
#pragma once

#include <string>

namespace zev {

class DropWatch {
 public:
  DropWatch();
  ~DropWatch();
  DropWatch(const DropWatch&) = delete;
  DropWatch& operator=(const DropWatch&) = delete;

  // Watches nativeDir (again, when it changed or could not be watched before).
  void Follow(const std::string& nativeDir);
  // Blocks until a drop-directory event, extraFd readable (-1: none), or the next
  // second boundary. Consumes the drop-directory events.
  void WaitForWork(int extraFd);

 private:
  int FInotify = -1;
  int FWatch = -1;
  std::string FDir;
};

}  // namespace zev
