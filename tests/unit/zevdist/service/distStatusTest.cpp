#include <gtest/gtest.h>

#include "../DistFixture.h"

namespace zev {
namespace {

class DistStatusTest : public test::DistFixture {
 protected:
  void SetUp() override {
    DistFixture::SetUp();
    SetGlobal(RegValue::Dword("FileRetryMax", 8));
    SetGlobal(RegValue::Dword("FileRetryWait", 30));
  }
  bool React(int status) {
    return Dist->ReactToPassStatus(static_cast<TPassStatus>(status),
                                   [this](int ms) { Waits.push_back(ms); });
  }
  std::vector<int> Waits;
};

TEST_F(DistStatusTest, EventsOfThePassStatuses) {
  Start();
  const struct {
    int Status;
    EventType Type;
    const char* Text;
    bool Fatal;
  } cases[] = {
      {2, EventType::Error, "ZEVdistrib: File not found", false},
      {3, EventType::Information, "ZEVdistrib: File Convert Error - process next files", false},
      {4, EventType::Error, "ZEVdistrib: File could not be moved ord deleted", false},
      {5, EventType::Error, "ZEVdistrib: File could not be moved ord deleted", false},
      {6, EventType::Information, "Detect DELETE Rule -> Delete and process next file", false},
      {8, EventType::Information, "Detect SPAM -> Move to spam folder and process next file",
       false},
      {11, EventType::Information,
       "Message not accepted by \"check valid from\" / \"check valid sender\" -> Move to spam "
       "folder and process next file",
       false},
      {20, EventType::Error, "ZEVdistrib: problem #20", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(React(c.Status), c.Fatal) << c.Status;
    const auto events = Sink.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().Source, "ZEVdist");
    EXPECT_EQ(events.back().Id, static_cast<uint32_t>(c.Status));
    EXPECT_EQ(events.back().Type, c.Type) << c.Status;
    EXPECT_EQ(events.back().Text, c.Text);
  }
  EXPECT_FALSE(React(0));
  EXPECT_EQ(Sink.Events().size(), std::size(cases));  // status 0 reports nothing
  EXPECT_TRUE(Logged("SVC Unhandled Function: 20"));
  // Only the statuses that leave the file to be taken again wait.
  EXPECT_EQ(Waits, (std::vector<int>{30, 30}));
}

// Every failed pass waits, also past FileRetryMax, where it reports that too: a
// mail that keeps failing must not be taken again a thousand times a second. The
// same event again within a minute is held back and counted.
TEST_F(DistStatusTest, RetryRuleWaitsEveryFailedPassAndReportsPastTheMaximum) {
  SetGlobal(RegValue::Dword("Debug", 1));
  Start();
  for (int pass = 1; pass <= 10; ++pass) EXPECT_FALSE(React(1));
  EXPECT_EQ(Waits, std::vector<int>(10, 30));
  std::vector<std::string> texts;
  for (const auto& e : Sink.Events()) texts.push_back(e.Text + "/" + std::to_string(e.Id));
  EXPECT_EQ(texts, (std::vector<std::string>{"File retry #6/4001", "File retry #7/4001",
                                             "File retry #8/4001",
                                             "ZEVdistrib: FileRetry exceedet/1"}));
  EXPECT_EQ(Sink.Events()[0].Type, EventType::Warning);
  EXPECT_EQ(Sink.Events()[3].Type, EventType::Error);
}

// A mail that cannot be set aside stays and is taken again: paced like a retry,
// and its event is written once however often it fails.
TEST_F(DistStatusTest, FileThatCannotBeMovedIsPacedAndReportedOnce) {
  Start();
  for (int pass = 0; pass < 5; ++pass) EXPECT_FALSE(React(5));
  EXPECT_EQ(Waits, std::vector<int>(5, 30));
  EXPECT_EQ(Sink.Events().size(), 1u);
}

TEST_F(DistStatusTest, ConvertedFileResetsTheRetryCount) {
  Start();
  React(1);
  React(1);
  EXPECT_EQ(Dist->Worker().RetryCount, 2);
  Drop("m.eml");
  EXPECT_EQ(ProcessNextMailFile(), 0);
  EXPECT_EQ(Dist->Worker().RetryCount, 0);
  React(1);
  EXPECT_EQ(Dist->Worker().RetryCount, 1);  // no warning without Debug
  EXPECT_TRUE(Sink.Events().empty());
}

TEST_F(DistStatusTest, HousekeepingTicksOncePerSecondAndReloadsEachMinute) {
  test::ManualClock clock(FromLocalTime(2024, 1, 31, 13, 5, 58, 500));
  Start();
  auto beat = [&] { return FReg->ReadDword(kGlobalKey, "ZEVdistWD"); };
  EXPECT_EQ(ProcessNextMailFile(), 0);
  EXPECT_EQ(beat(), 0u);  // the second of the start-up does not tick
  clock.Advance(std::chrono::milliseconds(600));  // 13:05:59.100
  ProcessNextMailFile();
  ProcessNextMailFile();
  EXPECT_EQ(beat(), 1u);
  SetGlobal(RegValue::String("ZevDistPort", "5555"));
  clock.Advance(std::chrono::seconds(1));  // 13:06:00: a full minute reloads
  ProcessNextMailFile();
  EXPECT_EQ(beat(), 2u);
  EXPECT_EQ(Dist->Config().ZevDistPort, "5555");
}

}  // namespace
}  // namespace zev
