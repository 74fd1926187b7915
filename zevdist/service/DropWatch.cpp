#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>

#include "zevdist/service/DropWatch.h"
#include "platform/Clock.h"

namespace zev {
namespace {

// Milliseconds to the next wall-clock second, plus one so the wake-up lands in it.
std::chrono::milliseconds ToNextSecond() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count() %
      1000;
  return std::chrono::milliseconds(1000 - ms + 1);
}

}  // namespace

DropWatch::DropWatch(asio::io_context& ctx, int wakeFd) : FContext(ctx) {
  FInotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (FInotify >= 0)
    FInotifyWait = std::make_unique<asio::posix::stream_descriptor>(ctx, FInotify);
  // The host keeps its descriptor; watch a duplicate so closing ours leaves it open.
  const int dupFd = wakeFd >= 0 ? dup(wakeFd) : -1;
  if (dupFd >= 0) FWakeWait = std::make_unique<asio::posix::stream_descriptor>(ctx, dupFd);
}

DropWatch::~DropWatch() {
  // Closing cancels the pending waits; run their handlers before the flags go.
  FInotifyWait.reset();
  FWakeWait.reset();
  FContext.poll();
}

void DropWatch::Follow(const std::string& nativeDir) {
  if (FInotify < 0 || (nativeDir == FDir && FWatch >= 0)) return;
  if (FWatch >= 0) inotify_rm_watch(FInotify, FWatch);
  FDir = nativeDir;
  // A listener renames its finished file into place; another mail server may
  // write it in place, so a closed file counts as well.
  FWatch = inotify_add_watch(FInotify, nativeDir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
}

void DropWatch::Arm() {
  if (FInotifyWait && !FInotifyArmed) {
    FInotifyArmed = true;
    FInotifyWait->async_wait(asio::posix::stream_descriptor::wait_read,
                             [this](const asio::error_code& ec) {
                               if (ec == asio::error::operation_aborted) return;
                               FInotifyArmed = false;
                               alignas(inotify_event) char buf[4096];
                               while (read(FInotify, buf, sizeof buf) > 0) {
                               }
                             });
  }
  // The host clears its descriptor when it runs the requests; until then one
  // wake-up is enough.
  if (FWakeWait && !FWakeArmed) {
    FWakeArmed = true;
    FWakeWait->async_wait(asio::posix::stream_descriptor::wait_read,
                          [this](const asio::error_code& ec) {
                            if (ec == asio::error::operation_aborted) return;
                            FWakeArmed = false;
                          });
  }
}

void DropWatch::WaitForWork() {
  Arm();
  if (FContext.stopped()) FContext.restart();
  FContext.run_one_for(ToNextSecond());
  // The watch dies with its directory; the next Follow sets it up again.
  if (FWatch >= 0 && access(FDir.c_str(), F_OK) != 0) {
    inotify_rm_watch(FInotify, FWatch);
    FWatch = -1;
  }
}

}  // namespace zev
