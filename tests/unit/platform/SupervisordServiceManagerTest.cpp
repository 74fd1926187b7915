// The supervisord backend against a real supervisord, private to each test: the
// fixture configuration copied into a temporary directory, run in the foreground
// as a child of the test and killed with its programs at the end.
#include "platform/SupervisordServiceManager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/Process.h"

extern char** environ;

namespace zev {
namespace {

namespace fs = std::filesystem;

// Polls until the condition holds; false when it did not within the bound.
bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Kills and reaps every child of this process. The test process is a subreaper,
// so supervisord's programs become its children once supervisord is gone.
void KillOwnChildren() {
  const std::string self = std::to_string(getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: comm may hold spaces, so read after the last ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid != self) continue;
    const pid_t pid = std::stoi(entry.path().filename().string());
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

class SupervisordServiceManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ProgramInPath("supervisord"));
    char dirTemplate[] = "/tmp/zev-supd-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    FDir = dirTemplate;
    FConf = FDir + "/supervisord.conf";
    fs::copy_file(std::string(ZEV_FIXTURE_DIR) + "/supervisord/supervisord.conf", FConf);
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Spawn({"supervisord", "-n", "-c", FConf});
    FManager = MakeSupervisordServiceManager(FConf);
    ASSERT_TRUE(Eventually([&] { return FManager->GetState("ZEVauto") == ServiceState::Running; }))
        << "supervisord did not come up; log: " << FDir << "/supervisord.log";
  }

  void TearDown() override {
    if (FSupervisord > 0) {
      kill(FSupervisord, SIGKILL);
      waitpid(FSupervisord, nullptr, 0);
    }
    KillOwnChildren();
    std::error_code ec;
    fs::remove_all(FDir, ec);
  }

  void Spawn(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = FDir + "/stdout.log";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&FSupervisord, args[0], &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  bool ReachesState(const std::string& service, ServiceState state) {
    return Eventually([&] { return FManager->GetState(service) == state; });
  }

  std::string FDir;
  std::string FConf;
  pid_t FSupervisord = -1;
  std::unique_ptr<ServiceManager> FManager;
};

TEST_F(SupervisordServiceManagerTest, NamesItselfAndReadsAutoStartPerProgram) {
  EXPECT_EQ(FManager->Name(), "supervisord");
  EXPECT_TRUE(FManager->IsAutoStart("ZEVauto"));
  EXPECT_FALSE(FManager->IsAutoStart("ZEVslow"));
  EXPECT_FALSE(FManager->IsAutoStart("ZEVnone"));
}

TEST_F(SupervisordServiceManagerTest, StopsARunningProgramOnRequest) {
  EXPECT_TRUE(FManager->RequestStop("ZEVauto"));
  EXPECT_TRUE(ReachesState("ZEVauto", ServiceState::Stopped));
  // Stopping what is stopped is no failure: the wanted state is there.
  EXPECT_TRUE(FManager->RequestStop("ZEVauto"));
  EXPECT_TRUE(FManager->RequestStart("ZEVauto"));
  EXPECT_TRUE(ReachesState("ZEVauto", ServiceState::Running));
  EXPECT_TRUE(FManager->RequestStart("ZEVauto"));
}

// The requests return before the program has started or stopped: a program with
// a startsecs of minutes is still starting, one that ignores SIGTERM still stopping.
TEST_F(SupervisordServiceManagerTest, RequestsDoNotWaitForTheProgram) {
  EXPECT_EQ(FManager->GetState("ZEVslow"), ServiceState::Stopped);
  EXPECT_TRUE(FManager->RequestStart("ZEVslow"));
  EXPECT_EQ(FManager->GetState("ZEVslow"), ServiceState::StartPending);

  EXPECT_TRUE(FManager->RequestStart("ZEVstubborn"));
  ASSERT_TRUE(ReachesState("ZEVstubborn", ServiceState::Running));
  ASSERT_TRUE(Eventually([&] { return fs::exists(FDir + "/stubborn.ready"); }));
  EXPECT_TRUE(FManager->RequestStop("ZEVstubborn"));
  EXPECT_EQ(FManager->GetState("ZEVstubborn"), ServiceState::StopPending);
}

TEST_F(SupervisordServiceManagerTest, AProgramGivenUpReadsAsStopped) {
  FManager->RequestStart("ZEVfails");  // may already see the failed spawn
  ASSERT_TRUE(Eventually([&] {
    return RunProgram({"supervisorctl", "-c", FConf, "status", "ZEVfails"}).Output.find("FATAL") !=
           std::string::npos;
  }));
  EXPECT_EQ(FManager->GetState("ZEVfails"), ServiceState::Stopped);
}

TEST_F(SupervisordServiceManagerTest, UnknownProgramIsUnknownAndRefused) {
  EXPECT_EQ(FManager->GetState("ZEVnone"), ServiceState::Unknown);
  EXPECT_FALSE(FManager->RequestStart("ZEVnone"));
  EXPECT_FALSE(FManager->RequestStop("ZEVnone"));
}

// Names that would address a group, every process, or change the request text.
TEST_F(SupervisordServiceManagerTest, RefusesNamesWithForbiddenCharacters) {
  for (const std::string name : {"ZEVauto:ZEVauto", "ZEVauto:*", "ZEVauto</string>", "ZEV auto",
                                 "ZEVauto\n", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FManager->GetState(name), ServiceState::Unknown);
    EXPECT_FALSE(FManager->IsAutoStart(name));
    EXPECT_FALSE(FManager->RequestStop(name));
    EXPECT_FALSE(FManager->RequestStart(name));
  }
  EXPECT_EQ(FManager->GetState("ZEVauto"), ServiceState::Running);
}

// No configuration, or a configuration whose supervisord is not running: nothing
// can be read and no request can be made.
TEST_F(SupervisordServiceManagerTest, WithoutASupervisordEverythingIsUnknown) {
  const std::string idleDir = FDir + "/idle";
  fs::create_directory(idleDir);
  fs::copy_file(FConf, idleDir + "/supervisord.conf");
  for (const std::string& conf : {idleDir + "/supervisord.conf", FDir + "/missing.conf"}) {
    SCOPED_TRACE(conf);
    const auto manager = MakeSupervisordServiceManager(conf);
    EXPECT_EQ(manager->GetState("ZEVauto"), ServiceState::Unknown);
    EXPECT_FALSE(manager->IsAutoStart("ZEVauto"));
    EXPECT_FALSE(manager->RequestStart("ZEVauto"));
    EXPECT_FALSE(manager->RequestStop("ZEVauto"));
  }
}

}  // namespace
}  // namespace zev
