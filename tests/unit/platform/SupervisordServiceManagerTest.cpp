// The supervisord backend against a real supervisord, private to each test: the
// fixture configuration copied into a temporary directory and run as a
// PrivateSupervisord, which ends with its programs at the end.
#include "platform/SupervisordServiceManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "platform/Process.h"
#include "support/PrivateSupervisord.h"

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

class SupervisordServiceManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ProgramInPath("supervisord"));
    char dirTemplate[] = "/tmp/zev-supd-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    FDir = dirTemplate;
    FConf = FDir + "/supervisord.conf";
    fs::copy_file(std::string(ZEV_FIXTURE_DIR) + "/supervisord/supervisord.conf", FConf);
    FSupervisord = std::make_unique<test::PrivateSupervisord>(FConf);
    FManager = MakeSupervisordServiceManager(FConf);
    ASSERT_TRUE(Eventually([&] { return FManager->GetState("ZEVauto") == ServiceState::Running; }))
        << "supervisord did not come up; log: " << FDir << "/supervisord.log";
  }

  void TearDown() override {
    FSupervisord.reset();  // ends supervisord and every program it started
    std::error_code ec;
    fs::remove_all(FDir, ec);
  }

  bool ReachesState(const std::string& service, ServiceState state) {
    return Eventually([&] { return FManager->GetState(service) == state; });
  }

  std::string FDir;
  std::string FConf;
  std::unique_ptr<test::PrivateSupervisord> FSupervisord;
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
