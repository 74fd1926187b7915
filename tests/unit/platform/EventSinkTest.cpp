#include "platform/EventSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "support/Daemon.h"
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

// The packaged logrotate file, pointed at the test's event file. The su line goes:
// the test's home is this user's, and the service account need not exist here.
std::string RotationConfig(const std::string& eventFile) {
  std::string conf = test::ReadFile(ZEV_PACKAGING_DIR "/logrotate/zevlink");
  conf = std::regex_replace(conf, std::regex("/var/lib/zevlink/eventlog/zevcust.log"), eventFile);
  return std::regex_replace(conf, std::regex("\n\\s*su [^\n]*"), "");
}

// Every line of the event file and of its rotated copies, the compressed ones too.
std::vector<std::string> RotatedLines(const std::string& dir) {
  std::vector<std::string> lines;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string path = e.path().string();
    if (path.find("zevcust.log") == std::string::npos) continue;
    const std::string text = path.ends_with(".gz") ? RunProgram({"gzip", "-dc", path}).Output
                                                   : test::ReadFile(path);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

// The packaged rotation, run again and again while events are written from
// several threads: each event is in one of the files, whole, exactly once.
TEST(EventSinkTest, RotationWhileEventsAreWrittenLosesNone) {
  if (!ProgramInPath("logrotate")) GTEST_SKIP() << "logrotate is not installed";
  test::TempHome home;
  SystemEventSink sink("zevtest");
  sink.Report("ZEVtest", EventType::Information, 0, 1, "first");  // makes the folder
  const std::string conf = home / "logrotate.conf";
  ASSERT_TRUE(test::WriteFile(conf, RotationConfig(EventFilePath())));

  // The writers go on until the file has been rotated a few times under them.
  constexpr int kThreads = 4, kRotations = 5;
  std::atomic<bool> done{false};
  std::vector<int> written(kThreads, 0);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int& i = written[t]; !done || i == 0; ++i)
        sink.Report("ZEVtest", EventType::Information, 0, 2,
                    std::to_string(t) + "-" + std::to_string(i));
    });
  const auto freshLines = [] {
    std::error_code ec;
    return std::filesystem::file_size(EventFilePath(), ec) > 0 && !ec;
  };
  for (int r = 0; r < kRotations; ++r) {
    // Each rotation finds lines written since the one before (notifempty).
    if (!test::WaitUntil(freshLines, std::chrono::seconds(10))) {
      ADD_FAILURE() << "no event written before rotation " << r;
      break;
    }
    const ProcessResult rotation = RunProgram({"logrotate", "-f", "-s", home / "state", conf});
    EXPECT_EQ(rotation.ExitCode, 0) << rotation.Output;
  }
  done = true;
  for (auto& w : writers) w.join();
  // The file came back after each rename: every rotation found new lines in it,
  // and the next event goes to it, not to a renamed one.
  sink.Report("ZEVtest", EventType::Information, 0, 2, "last");
  EXPECT_NE(test::ReadFile(EventFilePath()).find(";last\n"), std::string::npos);
  size_t rotated = 0;
  for (const auto& e : std::filesystem::directory_iterator(home / "eventlog"))
    rotated += e.path().filename().string().starts_with("zevcust.log.") ? 1 : 0;
  EXPECT_EQ(rotated, static_cast<size_t>(kRotations));

  std::set<std::string> seen;
  const std::regex layout(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3};ZEVtest;information;0;[12];(.+))");
  for (const std::string& line : RotatedLines(home / "eventlog")) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, layout)) << line;
    EXPECT_TRUE(seen.insert(m[1]).second) << "twice: " << line;
  }
  size_t total = 2;
  for (int n : written) total += static_cast<size_t>(n);
  EXPECT_EQ(seen.size(), total);
}

}  // namespace
}  // namespace zev
