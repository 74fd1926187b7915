#include "platform/EventSink.h"

#include <gtest/gtest.h>

#include "support/TempHome.h"
#include "support/TestDoubles.h"

namespace zev {
namespace {

TEST(EventSinkTest, LineLayoutAndEscaping) {
  EXPECT_EQ(FormatEventLine("2024-01-31T13:05:09.042", "ZEVdist", EventType::Error, 0, 102,
                            "ZEVdistrib: config problem"),
            "2024-01-31T13:05:09.042;ZEVdist;error;0;102;ZEVdistrib: config problem");
  EXPECT_EQ(FormatEventLine("s", "ZEVsa", EventType::Warning, 0, 5001, "a\tb\r\nc#"),
            "s;ZEVsa;warning;0;5001;a#09b#13#10c###");
  EXPECT_EQ(EventTypeName(EventType::Information), "information");
}

TEST(EventSinkTest, SystemSinkAppendsOneLinePerEvent) {
  test::TempHome home;
  test::ManualClock clock(FromLocalTime(2024, 1, 31, 13, 5, 9, 42));
  SystemEventSink sink;
  sink.Report("ZEVsa", EventType::Information, 0, 5000, "Config Loaded OK");
  sink.Report("ZEVsa", EventType::Error, 0, 5002, "two\nlines");
  EXPECT_EQ(test::ReadFile(home / "eventlog/zevcust.log"),
            "2024-01-31T13:05:09.042;ZEVsa;information;0;5000;Config Loaded OK\n"
            "2024-01-31T13:05:09.042;ZEVsa;error;0;5002;two#10lines\n");
}

}  // namespace
}  // namespace zev
