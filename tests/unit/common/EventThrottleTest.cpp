#include "common/EventThrottle.h"

#include <gtest/gtest.h>

#include "support/TestDoubles.h"

namespace zev {
namespace {

using namespace std::chrono_literals;

TEST(EventThrottleTest, RepeatsWithinAMinuteAreCountedAndReportedWithTheNextOne) {
  test::ManualClock clock(FromLocalTime(2024, 1, 31, 13, 0, 0, 0));
  TEventThrottle throttle;
  EXPECT_EQ(throttle.Admit("ZEVdist", 3, "bad"), "bad");
  for (int i = 0; i < 500; ++i) {
    clock.Advance(100ms);
    EXPECT_EQ(throttle.Admit("ZEVdist", 3, "bad"), std::nullopt) << i;
  }
  // Another text, identifier or source is another event.
  EXPECT_EQ(throttle.Admit("ZEVdist", 5, "bad"), "bad");
  EXPECT_EQ(throttle.Admit("ZEVdist", 3, "worse"), "worse");
  EXPECT_EQ(throttle.Admit("ZEVsa", 3, "bad"), "bad");
  clock.Advance(10s);  // a minute since the first one
  EXPECT_EQ(throttle.Admit("ZEVdist", 3, "bad"), "bad (500 more since the last report)");
  clock.Advance(61s);
  EXPECT_EQ(throttle.Admit("ZEVdist", 3, "bad"), "bad");  // nothing held back meanwhile
  // A clock set back does not hold the event for good.
  clock.Advance(-3600s);
  EXPECT_EQ(throttle.Admit("ZEVdist", 3, "bad"), "bad");
}

TEST(EventThrottleTest, AFloodOfEverNewTextsIsNeverHeldBack) {
  test::ManualClock clock(FromLocalTime(2024, 1, 31, 13, 0, 0, 0));
  TEventThrottle throttle;
  for (int i = 0; i < 1000; ++i) {
    const std::string text = "file " + std::to_string(i);
    EXPECT_EQ(throttle.Admit("ZEVdist", 3, text), text);
  }
}

}  // namespace
}  // namespace zev
