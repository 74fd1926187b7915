/*
 * Provides the system clock's boot-time reading, the process-wide clock switch with a system-clock
 * fallback, and conversions between time points and local calendar fields. The day number is
 * derived from those local fields.
 */
#include "platform/Clock.h"

#include <atomic>
#include <ctime>

namespace zev {
namespace {

// Returned by CurrentClock whenever no clock has been installed.
const SystemClock kSystemClock;
// Process-wide because every stamp of the gateway reads it; installed by the daemon
// object (or a test) through its service context.
std::atomic<const Clock*> gClock{nullptr};

}  // namespace

MonotonicTime SystemClock::Monotonic() const {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

const Clock& CurrentClock() {
  // The acquire load pairs with the release store in SetCurrentClock, so an installed clock is
  // seen fully constructed.
  const Clock* c = gClock.load(std::memory_order_acquire);
  return c ? *c : kSystemClock;
}

const Clock* CurrentClockOverride() { return gClock.load(std::memory_order_acquire); }

void SetCurrentClock(const Clock* clock) { gClock.store(clock, std::memory_order_release); }

LocalTime ToLocalTime(TimePoint t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  auto secs = static_cast<time_t>(ms / 1000);
  long milli = static_cast<long>(ms % 1000);
  // Before 1970 ms is negative and % yields a negative remainder, so a second is borrowed. For
  // -1500 ms, -1 s and -500 become -2 s and 500 ms.
  if (milli < 0) {
    milli += 1000;
    secs -= 1;
  }
  struct tm tmv {};
  localtime_r(&secs, &tmv);
  LocalTime lt;
  lt.Year = tmv.tm_year + 1900;
  lt.Month = tmv.tm_mon + 1;
  lt.Day = tmv.tm_mday;
  lt.Hour = tmv.tm_hour;
  lt.Minute = tmv.tm_min;
  lt.Second = tmv.tm_sec;
  lt.Millisecond = static_cast<int>(milli);
  lt.UtcOffsetSeconds = tmv.tm_gmtoff;
  return lt;
}

TimePoint FromLocalTime(int year, int month, int day, int hour, int minute, int second,
                        int millisecond) {
  struct tm tmv {};
  tmv.tm_year = year - 1900;
  tmv.tm_mon = month - 1;
  tmv.tm_mday = day;
  tmv.tm_hour = hour;
  tmv.tm_min = minute;
  tmv.tm_sec = second;
  // With -1, mktime itself decides whether daylight saving time applied at that local time.
  tmv.tm_isdst = -1;
  const time_t secs = mktime(&tmv);
  return std::chrono::system_clock::from_time_t(secs) + std::chrono::milliseconds(millisecond);
}

int64_t LocalDayNumber(TimePoint t) {
  const LocalTime lt = ToLocalTime(t);
  // Civil-from-days inverse (Howard Hinnant's algorithm), independent of the zone.
  const int y = lt.Year - (lt.Month <= 2 ? 1 : 0);
  // The floor division keeps negative years in the right 400-year era.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned mp = static_cast<unsigned>((lt.Month + 9) % 12);
  const unsigned doy = (153 * mp + 2) / 5 + static_cast<unsigned>(lt.Day) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-03-01: y 1970, era 4, yoe 370, mp 0, doy 0, doe 135139; 584388 + 135139 - 719468 =
  // 59, which is 31 + 28 days.
  return static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace zev
