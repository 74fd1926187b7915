/*
 * Compares how far the wall clock moved since the previous look with how far the monotonic clock
 * moved, and reports a gap of five seconds or more as a jump, with a log line and a warning event.
 */
#include "zevsa/ClockWatch.h"

#include <cstdlib>
#include <string>

#include "common/ServiceLog.h"
#include "common/zevEventLog.h"

namespace zev {
namespace {

constexpr const char* kSource = "ZEVsa";

}  // namespace

TClockWatch::TClockWatch(const Clock& clock)
    : FClock(clock), FWall(clock.Now()), FMonotonic(clock.Monotonic()) {}

std::optional<std::chrono::seconds> TClockWatch::Check() {
  using std::chrono::duration_cast;
  const TimePoint wall = FClock.Now();
  const MonotonicTime monotonic = FClock.Monotonic();
  // Example: the wall clock moved 65 s while the monotonic clock moved 5 s, so the jump is +60 s
  // (ahead); the cast truncates toward zero, so a 4.9 s gap counts as 4 s.
  const auto jump = duration_cast<std::chrono::seconds>((wall - FWall) - (monotonic - FMonotonic));
  // Both baselines move on every call, so a jump is reported only once and the next pass measures
  // from here.
  FWall = wall;
  FMonotonic = monotonic;
  if (jump > -kClockJumpTolerance && jump < kClockJumpTolerance) return std::nullopt;
  const std::string text = "Clock jump: the wall clock moved " +
                           std::to_string(std::llabs(jump.count())) + " s " +
                           (jump.count() > 0 ? "ahead of" : "back against") +
                           " the time that passed; duties that judge age skip this pass";
  WriteLog(text);
  WriteEvent(kSource, text, EventType::Warning, 5001);
  return jump;
}

}  // namespace zev
