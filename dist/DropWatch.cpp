#include "dist/DropWatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>

#include "platform/Clock.h"

namespace zev {
namespace {

// Milliseconds to the next wall-clock second, plus one so the wake-up lands in it.
int MsToNextSecond() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      Now().time_since_epoch())
                      .count() %
                  1000;
  return static_cast<int>(1000 - ms) + 1;
}

}  // namespace

DropWatch::DropWatch() { FInotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC); }

DropWatch::~DropWatch() {
  if (FInotify >= 0) close(FInotify);
}

void DropWatch::Follow(const std::string& nativeDir) {
  if (FInotify < 0 || (nativeDir == FDir && FWatch >= 0)) return;
  if (FWatch >= 0) inotify_rm_watch(FInotify, FWatch);
  FDir = nativeDir;
  // A listener renames its finished file into place; another mail server may
  // write it in place, so a closed file counts as well.
  FWatch = inotify_add_watch(FInotify, nativeDir.c_str(),
                             IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE | IN_ATTRIB);
}

void DropWatch::WaitForWork(int extraFd) {
  pollfd fds[2] = {{FWatch >= 0 ? FInotify : -1, POLLIN, 0}, {extraFd, POLLIN, 0}};
  if (poll(fds, 2, MsToNextSecond()) > 0 && (fds[0].revents & POLLIN)) {
    alignas(inotify_event) char buf[4096];
    while (read(FInotify, buf, sizeof buf) > 0) {
    }
  }
  // The watch dies with its directory; the next Follow sets it up again.
  if (FWatch >= 0 && access(FDir.c_str(), F_OK) != 0) {
    inotify_rm_watch(FInotify, FWatch);
    FWatch = -1;
  }
}

}  // namespace zev
