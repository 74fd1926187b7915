// Power loss while the attendant requeues: two stale job files go back from the
// queue directory (to the monitor directory, or to the invalid directory once
// their returns are used up) in one run. The run is counted once; then, with the
// directories made anew each time, it is cut after every file operation and the
// tree rewound to what the disk would hold (FaultInjectionFileOps).
//
// After each loss every job file is whole in the queue directory or where it was
// going - in both counts, and is counted - and a job still queued keeps a whole
// state file that has not gone back (else it would circulate without limit).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/NativePath.h"
#include "support/FaultInjectionFileOps.h"
#include "support/TempHome.h"
#include "support/TestDoubles.h"
#include "support/TestLog.h"
#include "zevsa/WorkQueues.h"

namespace zev {
namespace {

namespace fs = std::filesystem;

const TimePoint kNow = FromLocalTime(2024, 5, 30, 12, 0, 0);
const std::map<std::string, std::string> kJobs = {{"OUT-1.txt", "FN:MAIL\r\nTO:1\r\n"},
                                                  {"OUT-2.txt", "FN:MAIL\r\nTO:2\r\n"}};

struct TRequeue {
  const char* Name;
  const char* State;  // each job's state file before the run; "" = none
  std::string TGlobalConfig::*Target;
  std::vector<std::string> QueuedStates;  // a queued job's state file after a loss; "" = none
};

void PrintTo(const TRequeue& c, std::ostream* os) { *os << c.Name; }

const TRequeue kRequeues[] = {
    {"first return", "", &TGlobalConfig::MonitorPath, {"", "0\r\n"}},
    {"returns used up", "5\r\n", &TGlobalConfig::InvalidPath, {"5\r\n", "6\r\n"}},
};

// The work directories made anew with the two jobs parked long enough, the fault
// layer in force from then on.
class TAttendantHome {
 public:
  explicit TAttendantHome(const TRequeue& c) {
    for (const std::string* dir :
         {&FConfig.QueuePath, &FConfig.MonitorPath, &FConfig.InvalidPath}) {
      fs::remove_all(NativePath(*dir));
      fs::create_directories(NativePath(*dir));
    }
    for (const auto& [name, content] : kJobs) {
      const std::string path = In(FConfig.QueuePath, name);
      EXPECT_TRUE(test::WriteFile(path, content));
      const timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};  // 1970: stale
      EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
      if (*c.State) {
        EXPECT_TRUE(test::WriteFile(StateOf(name), c.State));
      }
    }
    FOps = std::make_unique<test::FaultInjectionFileOps>();
  }
  test::FaultInjectionFileOps& Ops() { return *FOps; }
  void Requeue() {
    while (FQueues.RequeueFiles(FConfig)) {
    }
  }
  // The content of a file, nullopt when there is none.
  std::optional<std::string> Content(const std::string& configuredDir, const std::string& name) {
    const std::string path = In(configuredDir, name);
    if (!fs::exists(path)) return std::nullopt;
    return test::ReadFile(path);
  }
  std::string StateOf(const std::string& job) const {
    return In(FConfig.QueuePath, fs::path(job).replace_extension(".q").string());
  }
  const TGlobalConfig& Config() const { return FConfig; }

 private:
  static std::string In(const std::string& configuredDir, const std::string& name) {
    return NativePath(configuredDir) + "/" + name;
  }

  TGlobalConfig FConfig = *DefaultGlobalConfig();
  TWorkQueues FQueues;
  std::unique_ptr<test::FaultInjectionFileOps> FOps;
};

class RequeuePowerLossTest : public ::testing::TestWithParam<TRequeue> {
 protected:
  test::TempHome FHome;
  test::ManualClock FClock{kNow};
  std::unique_ptr<test::TestLog> FLog = test::OpenTestLog();
};

TEST_P(RequeuePowerLossTest, EachJobFileSurvivesACutAfterAnyFileOperation) {
  const TRequeue& c = GetParam();
  std::vector<std::string> journal;
  {
    TAttendantHome home(c);
    home.Requeue();
    journal = home.Ops().Journal();
    for (const auto& [name, content] : kJobs) {
      ASSERT_EQ(home.Content(home.Config().*c.Target, name), content) << name;
      ASSERT_FALSE(home.Content(home.Config().QueuePath, name)) << name;
    }
  }
  int twice = 0;
  for (size_t cut = 0; cut <= journal.size(); ++cut) {
    SCOPED_TRACE(cut == 0 ? "cut before the first operation"
                          : "cut after operation " + std::to_string(cut) + ": " + journal[cut - 1]);
    TAttendantHome home(c);
    home.Ops().CutAfter(static_cast<int64_t>(cut));
    home.Requeue();
    home.Ops().DropUnsyncedData();
    for (const auto& [name, content] : kJobs) {
      const auto queued = home.Content(home.Config().QueuePath, name);
      const auto returned = home.Content(home.Config().*c.Target, name);
      EXPECT_TRUE(queued || returned) << name << " lost";
      if (queued) {
        EXPECT_EQ(*queued, content) << name;
        const std::string state = test::ReadFile(home.StateOf(name));
        EXPECT_NE(std::find(c.QueuedStates.begin(), c.QueuedStates.end(), state),
                  c.QueuedStates.end())
            << name << " state " << state;
      }
      if (returned) {
        EXPECT_EQ(*returned, content) << name;
      }
      if (queued && returned) ++twice;
    }
  }
  std::printf("[ figures  ] %s: %zu cut points, a job file in both directories %d times\n", c.Name,
              journal.size() + 1, twice);
}

INSTANTIATE_TEST_SUITE_P(Requeues, RequeuePowerLossTest, ::testing::ValuesIn(kRequeues),
                         [](const auto& info) {
                           std::string n = info.param.Name;
                           for (char& ch : n)
                             if (ch == ' ') ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace zev
