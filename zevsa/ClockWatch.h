// ClockWatch: notices when the wall clock jumps - set by hand, by a time source
// gone wrong, or corrected after one - by comparing how far it moved with how far
// the monotonic clock moved since the previous look. The attendant looks once per
// pass; its duties that judge age by the wall clock (removal of old files, state
// files and work documents, requeueing of stale jobs) skip a pass with a jump, as
// their ages are wrong by its size in that pass.
//
// Threads: the owner's thread only. Failure: none; a jump is logged with an event.
#pragma once

#include <chrono>
#include <optional>

#include "platform/Clock.h"

namespace zev {

// Between two passes the two clocks part only when the wall clock is set: NTP's
// slewing moves it at most half a millisecond per second, and its steps are below
// a second. Five seconds is above those and far below what changes a decision by
// age (six minutes for a stale job, calendar days for old files).
inline constexpr std::chrono::seconds kClockJumpTolerance{5};

class TClockWatch {
 public:
  explicit TClockWatch(const Clock& clock);
  // The wall clock's move minus the time that passed since the previous call (or
  // construction), when beyond the tolerance: positive ahead, negative back. Logs
  // it ("Clock jump: ...") and writes a warning event.
  std::optional<std::chrono::seconds> Check();

 private:
  const Clock& FClock;
  TimePoint FWall;
  MonotonicTime FMonotonic;
};

}  // namespace zev
