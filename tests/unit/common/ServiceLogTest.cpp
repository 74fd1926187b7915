#include "common/ServiceLog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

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

// The messages of a trace file's lines; their session fields in *sessions.
std::vector<std::string> MessagesOf(const std::string& text,
                                    std::vector<std::string>* sessions = nullptr) {
  std::vector<std::string> messages;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    EXPECT_TRUE(line.ends_with("\r")) << line;
    line.pop_back();
    // date;time;elapsed;session;message
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) pos = line.find(';', pos) + 1;
    const size_t end = line.find(';', pos);
    if (sessions) sessions->push_back(line.substr(pos, end - pos));
    messages.push_back(line.substr(end + 1));
  }
  return messages;
}

TEST_F(ServiceLogTest, BatchedLinesWaitUntilAFlushOrAnotherUnitsLine) {
  UseLog("DIST", true);
  ASSERT_TRUE(OpenLog());
  FLog->Log.Timing().SessionTransaction = "PASS00000001";
  FLog->Log.SetBatched(true);
  WriteLog("taken up");
  WriteLog("converted");
  EXPECT_EQ(Traces("DIST20240131.log"), "");
  // Another thread's line goes out at once, behind the waiting ones.
  FLog->Log.WriteNow({"SMTP00000001", PerformanceCounter()}, "smtp: reply");
  std::vector<std::string> sessions;
  EXPECT_EQ(MessagesOf(Traces("DIST20240131.log"), &sessions),
            (std::vector<std::string>{"taken up", "converted", "smtp: reply"}));
  EXPECT_EQ(sessions, (std::vector<std::string>{"PASS00000001", "PASS00000001", "SMTP00000001"}));
  FLog->Log.Flush();  // nothing waits: nothing is written twice
  WriteLog("archived");
  EXPECT_EQ(MessagesOf(Traces("DIST20240131.log")).size(), 3u);
  FLog->Log.Flush();
  EXPECT_EQ(MessagesOf(Traces("DIST20240131.log")).back(), "archived");
  FLog->Log.SetBatched(false);
  WriteLog("one by one again");
  EXPECT_EQ(MessagesOf(Traces("DIST20240131.log")).back(), "one by one again");
}

// More than the buffer holds, in lines of every size up to one longer than it:
// all go out in their order, each once.
TEST_F(ServiceLogTest, LinesBeyondTheBufferKeepTheirOrder) {
  UseLog("DIST", true);
  ASSERT_TRUE(OpenLog());
  FLog->Log.SetBatched(true);
  std::vector<std::string> written;
  for (size_t size : {10u, 5000u, 20000u, 40000u, 70000u, 3u, 64u * 1024u, 1u}) {
    written.push_back(std::to_string(written.size()) + std::string(size, 'x'));
    WriteLog(written.back());
  }
  FLog->Log.Flush();
  EXPECT_EQ(MessagesOf(Traces("DIST20240131.log")), written);
}

// The service thread's batched lines and flushes beside sessions writing their own
// lines at once: every line whole and in the file once, each thread's in its order.
TEST_F(ServiceLogTest, LinesOfManyThreadsAreWholeAndWrittenOnce) {
  UseLog("DIST", true);
  ASSERT_TRUE(OpenLog());
  FLog->Log.SetBatched(true);
  constexpr int kThreads = 4, kLines = 400;
  std::vector<std::thread> sessions;
  for (int t = 1; t <= kThreads; ++t)
    sessions.emplace_back([this, t] {
      const TLogUnit unit{"SESSION" + std::to_string(t), PerformanceCounter()};
      for (int i = 0; i < kLines; ++i)
        FLog->Log.WriteNow(unit, std::to_string(t) + ":" + std::to_string(i) + std::string(i % 50, 's'));
    });
  for (int i = 0; i < kLines * 2; ++i) {
    WriteLog("0:" + std::to_string(i) + std::string(i % 90, 'p'));
    if (i % 7 == 0) FLog->Log.Flush();
  }
  for (auto& s : sessions) s.join();
  FLog->Log.Flush();
  std::map<int, int> next;  // thread -> next line number expected
  const auto messages = MessagesOf(Traces("DIST20240131.log"));
  for (const auto& m : messages) {
    const size_t colon = m.find(':');
    ASSERT_NE(colon, std::string::npos) << m;
    const int thread = std::stoi(m.substr(0, colon));
    const int number = std::stoi(m.substr(colon + 1));
    EXPECT_EQ(number, next[thread]++) << m;
    const size_t pad = static_cast<size_t>(number % (thread == 0 ? 90 : 50));
    EXPECT_EQ(m.size(), colon + 1 + std::to_string(number).size() + pad) << m;
  }
  EXPECT_EQ(messages.size(), size_t{kThreads * kLines + kLines * 2});
}

// A daemon that dies of a fatal signal - a fault in the decoder, an abort - leaves
// the lines that were waiting for the end of its pass.
TEST_F(ServiceLogTest, FatalSignalWritesTheWaitingLines) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child's file is the parent's
  UseLog("DIST", true);
  const struct {
    const char* Name;
    void (*Crash)();
  } cases[] = {
      // A page that may not be touched: a fault no sanitizer takes for its own.
      {"fault", [] {
         void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         *static_cast<volatile int*>(page) = 1;
       }},
      {"abort", [] { std::abort(); }},
      {"signal sent", [] { kill(getpid(), SIGBUS); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(NativePath("c:\\logs\\DIST20240131.log"));
    // Whatever ends the child (a sanitizer reports a fault by its exit code), it
    // must not go on.
    EXPECT_EXIT(
        {
          FLog->Log.Open();
          FLog->Log.SetBatched(true);
          WriteLog(std::string("before the ") + c.Name);
          c.Crash();
        },
        [](int) { return true; }, "");
    EXPECT_EQ(MessagesOf(Traces("DIST20240131.log")),
              std::vector<std::string>{std::string("before the ") + c.Name});
  }
}

}  // namespace
}  // namespace zev
