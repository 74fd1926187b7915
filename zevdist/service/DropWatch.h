// DropWatch: lets the idle distributor sleep until something happens instead of
// listing the drop directory every millisecond. Waits on the service's event
// context, so it also wakes for a console peer; besides that it wakes on a new or
// renamed file in the drop directory (inotify), on a request posted to the service
// thread, or at the next boundary of the wall-clock second, when the housekeeping
// tick is due.
//
// A directory that does not exist (yet) is covered by the one-second wake-up; the
// watch follows the directory when the configured path changes. Service thread only.
#pragma once

#include <memory>
#include <string>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>

namespace zev {

class DropWatch {
 public:
  // wakeFd: readable while a request is posted (not owned).
  DropWatch(asio::io_context& ctx, int wakeFd);
  ~DropWatch();
  DropWatch(const DropWatch&) = delete;
  DropWatch& operator=(const DropWatch&) = delete;

  // Watches nativeDir (again, when it changed or could not be watched before).
  void Follow(const std::string& nativeDir);
  // Returns after the next event of the context or at the next second boundary.
  void WaitForWork();

 private:
  void Arm();

  asio::io_context& FContext;
  int FInotify = -1;
  int FWatch = -1;
  std::string FDir;
  std::unique_ptr<asio::posix::stream_descriptor> FInotifyWait, FWakeWait;
  bool FInotifyArmed = false, FWakeArmed = false;
};

}  // namespace zev
