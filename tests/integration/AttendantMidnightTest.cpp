// The real zevsa under faketime, started two seconds before midnight: at 00:00:00
// every duty of the schedule is due, and the log shows them in the schedule's order.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/NativePath.h"
#include "support/Daemon.h"
#include "support/TempHome.h"

namespace zev {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kFakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

void Reg(const std::string& key, const std::string& name, const std::string& type,
         const std::string& data) {
  ASSERT_TRUE(test::SetSetting(key, name, type, data));
}

// The file's modification time set to a local time of the faked day.
void SetModified(const std::string& path, int hour, int minute) {
  struct tm t {};
  t.tm_year = 2024 - 1900, t.tm_mon = 0, t.tm_mday = 31, t.tm_hour = hour, t.tm_min = minute;
  t.tm_isdst = -1;
  const timespec times[2] = {{mktime(&t), 0}, {mktime(&t), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(AttendantMidnightTest, EveryDutyRunsAtMidnightInScheduleOrder) {
  if (!fs::exists(kFakeTimeLibrary)) GTEST_SKIP() << "faketime is not installed";
  test::TempHome home;
  Reg("Global", "Debug", "REG_DWORD", "1");
  Reg("ZEVsa", "CheckLogs", "REG_DWORD", "1");
  for (const char* name : {"smsPort1", "smsPort2", "ProviderId", "PagerPort1", "PagerPort2",
                           "smsUCP60", "SendFrom"})
    Reg("ZEVSvc", name, "REG_DWORD", "0");
  Reg("ZEVSvc", "SmsProtocolType", "REG_DWORD", "19");
  Reg("ZEVSvc", "HttpApiHostPort", "REG_SZ", "127.0.0.1:1");  // nobody listens there
  const std::string queued = NativePath("c:\\zevlink\\work\\queue\\OUT-1-0.txt");
  ASSERT_TRUE(test::WriteFile(queued, "FN:MAIL\r\n"));
  SetModified(queued, 23, 0);  // waited an hour by the faked clock
  fs::create_directories(NativePath("c:\\zevlink\\work\\monitor"));  // the distributor's

  setenv("LD_PRELOAD", kFakeTimeLibrary, 1);
  setenv("FAKETIME", "@2024-01-31 23:59:58", 1);
  setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
#if defined(__SANITIZE_ADDRESS__)
  // A sanitized zevsa refuses to start with a library preloaded ahead of its
  // runtime; libfaketime only wraps the clock calls, so that order is harmless.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanBefore = asan ? asan : "";
  setenv("ASAN_OPTIONS", (asanBefore + ":verify_asan_link_order=0").c_str(), 1);
#endif
  test::Daemon sa("zevsa");
#if defined(__SANITIZE_ADDRESS__)
  setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
#endif
  unsetenv("LD_PRELOAD");
  unsetenv("FAKETIME");
  unsetenv("FAKETIME_DONT_FAKE_MONOTONIC");

  const std::string log = NativePath("c:\\zevlink\\logs\\Traces\\SA20240201.log");
  ASSERT_TRUE(test::WaitUntil(
      [&] { return test::ReadFile(log).find("queue state files") != std::string::npos; }, 15s))
      << sa.Output() << test::ReadFile(log);
  sa.Signal(SIGTERM);
  EXPECT_EQ(sa.Wait(5s), 0) << sa.Output();

  const std::string text = test::ReadFile(log);
  size_t at = 0;
  for (const char* line :
       {";Check: Work queues\r\n", ";Queues: ", ";Cleanup old files older then 7 days\r\n",
        ";Move queued files from queue to montor directory\r\n",
        ";Move queued service file: ", ";Check HTTP REST Api: url: 127.0.0.1:1 RESULT: ",
        ";HTTP REST Api is OFFLINE\r\n", "queue state files: 0\r\n"}) {
    const size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << text;
    EXPECT_EQ(text.rfind("01.02.2024;00:00:00:", found), text.rfind("\n", found) + 1) << line;
    at = found;
  }
  EXPECT_TRUE(fs::exists(NativePath("c:\\zevlink\\work\\monitor\\OUT-1-0.txt")));
}

}  // namespace
}  // namespace zev
