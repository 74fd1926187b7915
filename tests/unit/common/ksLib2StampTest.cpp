/*
 * Tests the ksLib2 helpers for time stamps, MD5 hex, stamp-based ids and file names, and
 * xs:dateTime text. The StampTest fixture saves TZ, sets a POSIX CET/CEST rule before each test,
 * and restores or unsets TZ afterwards, calling tzset each time so the C library rereads it. A
 * manual clock is installed only by the tests that call SetNow.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "common/ksLib2.h"
#include "support/TempHome.h"
#include "support/TestDoubles.h"

namespace zev {
namespace {

// Runs each test in a chosen zone (POSIX rules, no zone database needed) and puts
// the process clock and zone back afterwards.
class StampTest : public ::testing::Test {
 protected:
  void SetZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void SetNow(TimePoint t) {
    if (FClock)
      FClock->Set(t);
    else
      FClock = std::make_unique<test::ManualClock>(t);
  }
  void SetUp() override {
    if (const char* old = std::getenv("TZ")) FOldTz = old;
    // This rule gives +01:00 in winter and +02:00 in summer; the XsText tests rely on that split.
    SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
  }
  void TearDown() override {
    FClock.reset();
    if (FOldTz)
      SetZone(FOldTz->c_str());
    else {
      unsetenv("TZ");
      tzset();
    }
  }

 private:
  std::unique_ptr<test::ManualClock> FClock;
  std::optional<std::string> FOldTz;
};

TEST_F(StampTest, CompactAndLogStampsUseLocalTimeZeroPadded) {
  const TimePoint t = FromLocalTime(2024, 1, 31, 13, 5, 9, 42);
  // The stamp is year, month, day, hour, minute and second, then three millisecond digits, so 42
  // ms becomes 042.
  EXPECT_EQ(CompactStamp(t), "20240131130509042");
  EXPECT_EQ(LogStamp(t), "31.01.2024;13:05:09:042");
}

TEST_F(StampTest, Md5HexHashesAnsiBytesInUpperCase) {
  EXPECT_EQ(Md5Hex(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(Md5Hex("abc"), "900150983CD24FB0D6963F7D28E17F72");
  // "été" is hashed as its three Windows-1252 bytes, not its five UTF-8 bytes.
  EXPECT_EQ(Md5Hex("\xC3\xA9t\xC3\xA9"), "70B06E3087350C8C4FC3F13E741879F3");
}

TEST_F(StampTest, IdsAndNumberedStampsDeriveFromTheProcessClock) {
  SetNow(FromLocalTime(2024, 1, 31, 13, 5, 9, 42));
  EXPECT_EQ(NewStampId(), "8C95E13828A3");  // MD5 of 20240131130509042
  // The number is appended in decimal without padding: 7 adds one digit and 123 adds three.
  EXPECT_EQ(StampWithNumber(7), "202401311305090427");
  EXPECT_EQ(StampWithNumber(123), "20240131130509042123");
}

TEST_F(StampTest, NewStampIdIsTwelveHexDigits) {
  const std::string id = NewStampId();
  ASSERT_EQ(id.size(), 12u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
}

TEST_F(StampTest, StampFileNameJoinsAndRemovesALeftover) {
  test::TempHome home;
  SetNow(FromLocalTime(2024, 1, 31, 13, 5, 9, 42));
  // The stamp, the number 3 and the extension form the name that StampFileName is expected to
  // return.
  const std::string expected = home / "drop/202401311305090423.tmp";
  ASSERT_TRUE(test::WriteFile(expected, "left over"));

  EXPECT_EQ(StampFileName(home / "drop", ".tmp", 3), expected);
  // A leftover file with that name is deleted, so the returned name is free to use.
  EXPECT_FALSE(std::filesystem::exists(expected));
  EXPECT_EQ(StampFileName(home / "drop/", ".tmp", 3), expected);
  // An empty directory gives the bare file name.
  EXPECT_EQ(StampFileName("", ".eml", 3), "202401311305090423.eml");
}

TEST_F(StampTest, XsTextCarriesTheZoneOffsetInForceAtThatMoment) {
  // May falls in summer time (+02:00) and January in winter time (+01:00).
  EXPECT_EQ(DateTimeToXsText(FromLocalTime(2014, 5, 12, 10, 11, 12, 345)),
            "2014-05-12T10:11:12.345+02:00");
  EXPECT_EQ(DateTimeToXsText(FromLocalTime(2014, 1, 2, 3, 4, 5, 6)),
            "2014-01-02T03:04:05.006+01:00");
  SetZone("UTC0");
  // A zero offset is written as Z.
  EXPECT_EQ(DateTimeToXsText(FromLocalTime(2014, 5, 12, 10, 11, 12, 345)),
            "2014-05-12T10:11:12.345Z");
  SetZone("NST3:30");  // west of UTC, with minutes
  EXPECT_EQ(DateTimeToXsText(FromLocalTime(2014, 5, 12, 10, 11, 12, 0)),
            "2014-05-12T10:11:12.000-03:30");
}

TEST_F(StampTest, XsTextReadsBackToTheSameMoment) {
  for (const char* tz : {"CET-1CEST,M3.5.0,M10.5.0/3", "UTC0", "NST3:30"}) {
    SetZone(tz);
    for (const TimePoint t : {FromLocalTime(2014, 5, 12, 10, 11, 12, 345),
                              FromLocalTime(2024, 12, 31, 23, 59, 59, 999)})
      EXPECT_EQ(XsTextToDateTime(DateTimeToXsText(t)), t) << tz << " " << DateTimeToXsText(t);
  }
}

TEST_F(StampTest, XsTextAcceptsOtherZonesMissingFractionAndNoZone) {
  // The times with an offset name the same moment: 03:41:12 at -04:30 is 03:41:12 + 4:30 =
  // 08:11:12 UTC.
  const TimePoint expected = FromLocalTime(2014, 5, 12, 10, 11, 12, 0);  // 08:11:12 UTC
  struct Case {
    const char* Text;
    TimePoint Expected;
  };
  const Case cases[] = {
      {"2014-05-12T08:11:12Z", expected},
      {"2014-05-12T03:41:12-04:30", expected},
      {"2014-05-12T10:11:12", expected},  // no zone: local time
      {" 2014-05-12T10:11:12.5+02:00 ", expected + std::chrono::milliseconds(500)},
      {"2014-05-12T10:11:12.1239+02:00", expected + std::chrono::milliseconds(123)},
  };
  for (const Case& c : cases) EXPECT_EQ(XsTextToDateTime(c.Text), c.Expected) << c.Text;
}

TEST_F(StampTest, XsTextRejectsMalformedText) {
  // A month, day or hour out of range, a fraction with no digits, an offset without a colon,
  // trailing text and short fields all raise invalid_argument.
  for (const char* text : {"", "2014-05-12", "2014-05-12 10:11:12", "2014-13-01T00:00:00",
                           "2014-02-30T00:00:00", "2014-05-12T24:00:00", "2014-05-12T10:11:12.",
                           "2014-05-12T10:11:12+0200", "2014-05-12T10:11:12Zx", "14-05-12T1:1:1",
                           // beyond the years a TimePoint holds
                           "1677-12-31T23:59:59Z", "2262-01-01T00:00:00", "0000-01-01T00:00:00Z"})
    EXPECT_THROW(XsTextToDateTime(text), std::invalid_argument) << text;
}

}  // namespace
}  // namespace zev
