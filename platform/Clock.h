// Clock: every "now" reading of the gateway goes through here, so tests can inject
// a manual clock instead of sleeping. The process-wide clock is set once at start
// (or by a test) and read from any thread. Besides the wall clock a clock gives a
// monotonic reading, which an operator or a time source cannot set: comparing the
// two shows when the wall clock jumped. Readings never fail.
#pragma once

#include <chrono>
#include <cstdint>

namespace zev {

using TimePoint = std::chrono::system_clock::time_point;

// The years a TimePoint (nanoseconds since 1970 in 64 bits) holds, with a day to
// spare for any zone offset. A date read from outside is checked against them before
// it becomes a TimePoint: beyond them the conversion overflows.
inline constexpr int kFirstTimePointYear = 1678;
inline constexpr int kLastTimePointYear = 2261;

// A moment broken down in local time, with the zone offset that applied then.
struct LocalTime {
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
  long UtcOffsetSeconds = 0;  // east of UTC is positive
  int SecondOfDay() const { return Hour * 3600 + Minute * 60 + Second; }
};

// Time since an arbitrary fixed moment, moving with the time that really passes.
using MonotonicTime = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  virtual MonotonicTime Monotonic() const = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }
  // CLOCK_BOOTTIME: like the monotonic clock, but it goes on while the machine is
  // suspended, as the wall clock does; so a resume is not taken for a jump.
  MonotonicTime Monotonic() const override;
};

// The process-wide clock (the system clock unless replaced).
const Clock& CurrentClock();
// Replaces the process-wide clock; nullptr restores the system clock. The clock must
// outlive its use. Meant for start-up and tests, not for concurrent swapping.
void SetCurrentClock(const Clock* clock);
// The clock installed with SetCurrentClock, or nullptr for the system clock.
const Clock* CurrentClockOverride();

inline TimePoint Now() { return CurrentClock().Now(); }

LocalTime ToLocalTime(TimePoint t);
// The time point of a local date and time (for tests and file times).
TimePoint FromLocalTime(int year, int month, int day, int hour, int minute, int second,
                        int millisecond = 0);
// Days since 1970-01-01 of the local calendar date of t.
int64_t LocalDayNumber(TimePoint t);

}  // namespace zev
