#include "common/ServiceLog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/zevGlobalConfig.h"
#include "platform/NativePath.h"
#include "platform/HomeRegistry.h"
#include "support/TempHome.h"
#include "support/TestDoubles.h"
#include "support/TestLog.h"

namespace zev {
namespace {

class RecordingEcho final : public TLogEcho {
 public:
  void SendToAllClients(const std::string& line) override { Lines.push_back(line); }
  std::vector<std::string> Lines;
};

class ServiceLogTest : public ::testing::Test {
 protected:
  void SetUp() override { Configure({}); }
  // The log as the program with that tag sets it up.
  void UseLog(const std::string& tag, bool withTiming) {
    FLog.reset();
    FLog = std::make_unique<test::TestLog>(tag, withTiming);
  }
  void Configure(const std::vector<RegValue>& values) {
    auto reg = OpenHomeRegistry();
    reg->CreateKey(kGlobalKey);
    reg->SetValue(kGlobalKey, RegValue::String("TracesPath", "c:\\logs"));
    for (const auto& v : values) reg->SetValue(kGlobalKey, v);
    if (FLog)
      ASSERT_TRUE(FLog->Reload());
    else
      UseLog("SA", false);
    std::filesystem::create_directories(NativePath("c:\\logs"));
  }
  std::string Traces(const std::string& name) {
    return test::ReadFile(NativePath("c:\\logs\\" + name));
  }
  test::TempHome FHome;
  test::ManualClock FClock{FromLocalTime(2024, 1, 31, 13, 5, 9, 42)};
  std::unique_ptr<test::TestLog> FLog;
};

TEST_F(ServiceLogTest, AttendantLinesAreEscapedOntoOneLine) {
  ASSERT_TRUE(OpenLog());
  const struct {
    std::string Message, Written;
  } cases[] = {
      {"Start TCP Daemon", "Start TCP Daemon"},
      {"a\tb", "a#09b"},
      {"x\r\ny", "x#13#10y"},
      {"50# left", "50### left"},
      // A sender's header must not drive the operator's terminal.
      {"bell\x07 esc\x1b[2J back\x08 nul", "bell#07 esc#27[2J back#08 nul"},
      // Every escape is "#" and two characters; DEL drives no terminal and stays.
      {"del\x7F#12", "del\x7F###12"},
      {"", ""},
  };
  std::string expected;
  for (const auto& c : cases) {
    WriteLog(c.Message);
    expected += "31.01.2024;13:05:09:042;" + c.Written + "\r\n";
  }
  EXPECT_EQ(Traces("SA20240131.log"), expected);
}

TEST_F(ServiceLogTest, FileIsInTheAnsiCodePage) {
  ASSERT_TRUE(OpenLog());
  WriteLog("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC");
  EXPECT_EQ(Traces("SA20240131.log"), "31.01.2024;13:05:09:042;Gr\xFC\xDF" "e \x80\r\n");
}

TEST_F(ServiceLogTest, DistributorLinesCarryElapsedAndSession) {
  UseLog("DIST", true);
  ASSERT_TRUE(OpenLog());
  WriteLog("before start-up");  // frequency still 0: elapsed is 0
  TLogTiming& timing = FLog->Log.Timing();
  timing.SessionTransaction = "0123456789AB";
  timing.GlobFreq = PerformanceFrequency();
  timing.GlobStartTime = PerformanceCounter() - PerformanceFrequency() / 100;  // 10 ms ago
  WriteLog("after");
  const std::string text = Traces("DIST20240131.log");
  const auto second = text.find("\r\n") + 2;
  EXPECT_EQ(text.substr(0, second), "31.01.2024;13:05:09:042;0;;before start-up\r\n");
  // 10 ms is 100 units of 100 microseconds; the line is written a little later.
  const std::string rest = text.substr(second);
  ASSERT_EQ(rest.rfind("31.01.2024;13:05:09:042;", 0), 0u) << rest;
  const auto elapsed = std::stol(rest.substr(24));
  EXPECT_GE(elapsed, 100);
  EXPECT_LT(elapsed, 100000);
  EXPECT_NE(rest.find(";0123456789AB;after\r\n"), std::string::npos) << rest;
}

TEST_F(ServiceLogTest, FirstLineAfterMidnightStartsANewFile) {
  FClock.Set(FromLocalTime(2024, 1, 31, 23, 59, 59, 999));
  ASSERT_TRUE(OpenLog());
  WriteLog("last of the day");
  FClock.Set(FromLocalTime(2024, 2, 1, 0, 0, 0, 1));
  WriteLog("first of the day");
  EXPECT_EQ(Traces("SA20240131.log"), "31.01.2024;23:59:59:999;last of the day\r\n");
  EXPECT_EQ(Traces("SA20240201.log"), "01.02.2024;00:00:00:001;first of the day\r\n");
}

TEST_F(ServiceLogTest, CustomStampFormat) {
  Configure({RegValue::Dword("UseLogFileFormat", 1)});
  ASSERT_TRUE(OpenLog());
  WriteLog("x");
  EXPECT_EQ(Traces("SA20240131.log"), "2024-01-31 13:05:09,042;x\r\n");
  const LocalTime t = ToLocalTime(FClock.Now());
  EXPECT_EQ(FormatLogDateTime("hh:mm dd/mm/yy", t), "13:05 31/01/24");
}

TEST_F(ServiceLogTest, EchoGetsTheSameLineBeforeTheFile) {
  RecordingEcho echo;
  FLog->Log.SetEcho(&echo);
  WriteLog("no file open yet");  // echoed, and the day's missing file gets opened
  ASSERT_EQ(echo.Lines.size(), 1u);
  EXPECT_EQ(echo.Lines[0], "31.01.2024;13:05:09:042;no file open yet");
  EXPECT_EQ(Traces("SA20240131.log"), echo.Lines[0] + "\r\n");
  FLog->Log.SetEcho(nullptr);
}

TEST_F(ServiceLogTest, FailuresAreQuiet) {
  EXPECT_TRUE(CloseLog());  // closing a log that is not open does nothing
  Configure({RegValue::String("TracesPath", "c:\\missing\\dir")});
  EXPECT_FALSE(OpenLog());
  WriteLog("lost, but no exception");
  EXPECT_TRUE(CloseLog());
}

}  // namespace
}  // namespace zev
