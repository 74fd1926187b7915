#include "platform/SystemdServiceManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempHome.h"

namespace zev {
namespace {

// Puts the stand-in systemctl of tests/fixtures/systemctl first on PATH and reads
// back the argument vectors it was called with, one call per line, joined by "|".
class SystemdServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    FOldPath = path ? path : "";
    setenv("PATH", (std::string(ZEV_FIXTURE_DIR) + "/systemctl:" + FOldPath).c_str(), 1);
    setenv("ZEV_SYSTEMCTL_LOG", LogPath().c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", FOldPath.c_str(), 1);
    unsetenv("ZEV_SYSTEMCTL_LOG");
    unsetenv("ZEV_SYSTEMCTL_OUTPUT");
    unsetenv("ZEV_SYSTEMCTL_EXIT");
  }

  void Reply(const std::string& output, int exitCode) {
    setenv("ZEV_SYSTEMCTL_OUTPUT", output.c_str(), 1);
    setenv("ZEV_SYSTEMCTL_EXIT", std::to_string(exitCode).c_str(), 1);
  }
  std::string LogPath() const { return FHome / "systemctl.log"; }
  std::string Calls() const { return test::ReadFile(LogPath()); }
  void ClearCalls() { std::filesystem::remove(LogPath()); }

  test::TempHome FHome;
  std::string FOldPath;
  SystemdServiceManager FManager;
};

TEST_F(SystemdServiceManagerTest, AutoStartOnlyWhenIsEnabledAnswersEnabled) {
  struct Case {
    const char* output;
    int exitCode;
    bool autoStart;
  };
  const std::vector<Case> cases = {
      {"enabled\n", 0, true},
      {"  enabled \r\nsecond line\n", 0, true},
      {"disabled\n", 1, false},
      {"static\n", 0, false},
      {"enabled-runtime\n", 0, false},
      {"masked\n", 1, false},
      {"Failed to get unit file state for zevdist.service: No such file or directory\n", 1, false},
      {"", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    ClearCalls();
    Reply(c.output, c.exitCode);
    EXPECT_EQ(FManager.IsAutoStart("ZEVdist"), c.autoStart);
    EXPECT_EQ(Calls(), "is-enabled|zevdist.service\n");
  }
}

TEST_F(SystemdServiceManagerTest, StateFromLoadAndActiveState) {
  struct Case {
    const char* output;
    int exitCode;
    ServiceState state;
  };
  const std::vector<Case> cases = {
      {"LoadState=loaded\nActiveState=active\n", 0, ServiceState::Running},
      {"LoadState=loaded\nActiveState=activating\n", 0, ServiceState::StartPending},
      {"LoadState=loaded\nActiveState=reloading\n", 0, ServiceState::StartPending},
      {"LoadState=loaded\nActiveState=deactivating\n", 0, ServiceState::StopPending},
      {"LoadState=loaded\nActiveState=inactive\n", 0, ServiceState::Stopped},
      {"LoadState=loaded\nActiveState=failed\n", 0, ServiceState::Stopped},
      {"ActiveState=active\nLoadState=loaded\n", 0, ServiceState::Running},
      {"LoadState=loaded\nActiveState=maintenance\n", 0, ServiceState::Unknown},
      {"LoadState=not-found\nActiveState=inactive\n", 0, ServiceState::Unknown},
      {"LoadState=loaded\n", 0, ServiceState::Unknown},
      {"LoadState=loaded\nSubActiveState=active\n", 0, ServiceState::Unknown},
      {"LoadState=loaded\nActiveState=active\n", 1, ServiceState::Unknown},
      {"System has not been booted with systemd as init system (PID 1).\n", 1,
       ServiceState::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    ClearCalls();
    Reply(c.output, c.exitCode);
    EXPECT_EQ(FManager.GetState("ZEVsrv"), c.state);
    EXPECT_EQ(Calls(), "show|-p|LoadState,ActiveState|zevsrv.service\n");
  }
}

TEST_F(SystemdServiceManagerTest, StartAndStopAskWithoutWaitingAndReportTheExitStatus) {
  for (const int exitCode : {0, 1, 5}) {
    SCOPED_TRACE(exitCode);
    ClearCalls();
    Reply("", exitCode);
    EXPECT_EQ(FManager.RequestStart("ZEVdist"), exitCode == 0);
    EXPECT_EQ(FManager.RequestStop("ZEVdist"), exitCode == 0);
    EXPECT_EQ(Calls(), "start|--no-block|zevdist.service\nstop|--no-block|zevdist.service\n");
  }
}

TEST_F(SystemdServiceManagerTest, NamesThatCouldBeOptionsOrPathsAreRefusedUnrun) {
  Reply("LoadState=loaded\nActiveState=active\nenabled\n", 0);
  const std::vector<std::string> names = {"",           "-H",        "--all",
                                          "../zevdist", "a/b",       "ZEV dist",
                                          "ZEV\tdist",  "ZEVdist\n", std::string("ZEV\0dist", 8),
                                          "ZEV\x7f"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(FManager.IsAutoStart(name));
    EXPECT_EQ(FManager.GetState(name), ServiceState::Unknown);
    EXPECT_FALSE(FManager.RequestStart(name));
    EXPECT_FALSE(FManager.RequestStop(name));
  }
  EXPECT_EQ(Calls(), "");
}

TEST_F(SystemdServiceManagerTest, WithoutSystemctlEverythingFailsQuietly) {
  const std::string emptyDir = FHome / "empty";
  std::filesystem::create_directories(emptyDir);
  setenv("PATH", emptyDir.c_str(), 1);
  EXPECT_FALSE(FManager.IsAutoStart("ZEVdist"));
  EXPECT_EQ(FManager.GetState("ZEVdist"), ServiceState::Unknown);
  EXPECT_FALSE(FManager.RequestStart("ZEVdist"));
  EXPECT_FALSE(FManager.RequestStop("ZEVdist"));
}

}  // namespace
}  // namespace zev
