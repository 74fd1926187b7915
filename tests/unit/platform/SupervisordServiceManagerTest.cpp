// The supervisord backend against a real supervisord, private to each test: the
// fixture configuration copied into a temporary directory and run as a
// PrivateSupervisord, which ends with its programs at the end.
#include "platform/SupervisordServiceManager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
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

  // Asks for the outcome until it is final; every outcome seen on the way is kept.
  ServiceRequestOutcome FinalOutcome(const std::string& service,
                                     std::set<ServiceRequestOutcome>* seen = nullptr) {
    ServiceRequestOutcome outcome = ServiceRequestOutcome::Pending;
    Eventually([&] {
      outcome = FManager->RequestOutcome(service);
      if (seen) seen->insert(outcome);
      return outcome != ServiceRequestOutcome::Pending;
    });
    return outcome;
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
  for (const std::string name :
       {"ZEVauto:ZEVauto", "ZEVauto:*", "ZEVauto</string>", "ZEV auto", "ZEVauto\n", ""}) {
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

// The request returns while the program is still in its startsecs; the outcome
// follows it in later calls.
TEST_F(SupervisordServiceManagerTest, ASlowStartIsFollowedFromPendingToDone) {
  EXPECT_EQ(FManager->RequestOutcome("ZEVwarm"), ServiceRequestOutcome::None);
  ASSERT_TRUE(FManager->RequestStart("ZEVwarm"));
  EXPECT_EQ(FManager->RequestOutcome("ZEVwarm"), ServiceRequestOutcome::Pending);
  EXPECT_EQ(FManager->GetState("ZEVwarm"), ServiceState::StartPending);
  EXPECT_EQ(FinalOutcome("ZEVwarm"), ServiceRequestOutcome::Done);
  EXPECT_EQ(FManager->GetState("ZEVwarm"), ServiceState::Running);

  // Done stays until the next request, also when the program ends later.
  ASSERT_EQ(FSupervisord->Ctl({"stop", "ZEVwarm"}).ExitCode, 0);
  EXPECT_EQ(FManager->RequestOutcome("ZEVwarm"), ServiceRequestOutcome::Done);
}

TEST_F(SupervisordServiceManagerTest, AProgramThatExitsAtOnceIsFollowedToFailed) {
  ASSERT_TRUE(FManager->RequestStart("ZEVfails"));
  std::set<ServiceRequestOutcome> seen;
  EXPECT_EQ(FinalOutcome("ZEVfails", &seen), ServiceRequestOutcome::Failed);
  EXPECT_EQ(seen.count(ServiceRequestOutcome::Done), 0u);
  EXPECT_EQ(FManager->GetState("ZEVfails"), ServiceState::Stopped);
}

// A program that ignores SIGTERM keeps its stop pending until it is killed.
TEST_F(SupervisordServiceManagerTest, AStopIsPendingUntilKillEndsTheProgram) {
  ASSERT_TRUE(FManager->RequestStart("ZEVstubborn"));
  ASSERT_TRUE(Eventually([&] { return fs::exists(FDir + "/stubborn.ready"); }));
  ASSERT_EQ(FinalOutcome("ZEVstubborn"), ServiceRequestOutcome::Done);
  ASSERT_TRUE(FManager->RequestStop("ZEVstubborn"));
  EXPECT_EQ(FManager->RequestOutcome("ZEVstubborn"), ServiceRequestOutcome::Pending);
  EXPECT_EQ(FManager->GetState("ZEVstubborn"), ServiceState::StopPending);

  EXPECT_TRUE(FManager->Kill("ZEVstubborn"));
  EXPECT_EQ(FinalOutcome("ZEVstubborn"), ServiceRequestOutcome::Done);
  EXPECT_EQ(FManager->GetState("ZEVstubborn"), ServiceState::Stopped);
}

// The program's process is gone; supervisord reports the end, or starts it again
// when it is configured to.
TEST_F(SupervisordServiceManagerTest, KillEndsTheProgramsProcess) {
  struct Case {
    const char* Service;
    ServiceState After;
  };
  for (const Case& c :
       {Case{"ZEVauto", ServiceState::Stopped}, Case{"ZEVkeep", ServiceState::Running}}) {
    SCOPED_TRACE(c.Service);
    ASSERT_TRUE(ReachesState(c.Service, ServiceState::Running));
    const pid_t pid = FSupervisord->Program(c.Service).Pid;
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(FManager->CanKill());
    EXPECT_TRUE(FManager->Kill(c.Service));
    EXPECT_TRUE(Eventually([&] { return kill(pid, 0) != 0; }));
    EXPECT_TRUE(ReachesState(c.Service, c.After));
    if (c.After == ServiceState::Running) {
      EXPECT_NE(FSupervisord->Program(c.Service).Pid, pid);
    }
  }
  // Nothing left to kill is no failure; a program supervisord does not know is.
  EXPECT_TRUE(FManager->Kill("ZEVslow"));
  EXPECT_FALSE(FManager->Kill("ZEVnone"));
}

// supervisord retries a program that dies within its startsecs (BACKOFF, STARTING,
// BACKOFF, ...): the whole loop reads as stopped, and a start asked for then is
// made at once rather than after supervisord's retry delay.
TEST_F(SupervisordServiceManagerTest, ACrashLoopReadsAsStoppedAndARestartRunsIt) {
  ASSERT_TRUE(FManager->RequestStart("ZEVloop"));
  ASSERT_TRUE(ReachesState("ZEVloop", ServiceState::Stopped));
  // Long enough for supervisord to try again at least once.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::set<std::string> seen;
  while (std::chrono::steady_clock::now() < until) {
    seen.insert(FSupervisord->Program("ZEVloop").State);
    EXPECT_EQ(FManager->GetState("ZEVloop"), ServiceState::Stopped);
    EXPECT_EQ(FManager->RequestOutcome("ZEVloop"), ServiceRequestOutcome::Pending);
  }
  EXPECT_EQ(seen.count("STARTING"), 1u) << "supervisord did not retry while the test looked";

  std::ofstream(FDir + "/loop.healthy").close();
  ASSERT_EQ(FManager->GetState("ZEVloop"), ServiceState::Stopped);
  ASSERT_TRUE(FManager->RequestStart("ZEVloop"));
  EXPECT_EQ(FManager->GetState("ZEVloop"), ServiceState::StartPending);
  EXPECT_EQ(FinalOutcome("ZEVloop"), ServiceRequestOutcome::Done);
  EXPECT_EQ(FManager->GetState("ZEVloop"), ServiceState::Running);
}

// A fault that says the wanted state is there already is an accepted request whose
// outcome is done; one that refuses the request leaves no outcome to follow.
TEST_F(SupervisordServiceManagerTest, FaultsMapToAcceptedOrRefusedRequests) {
  EXPECT_TRUE(FManager->RequestStart("ZEVauto"));  // ALREADY_STARTED
  EXPECT_EQ(FManager->RequestOutcome("ZEVauto"), ServiceRequestOutcome::Done);
  EXPECT_TRUE(FManager->RequestStop("ZEVslow"));  // NOT_RUNNING
  EXPECT_EQ(FManager->RequestOutcome("ZEVslow"), ServiceRequestOutcome::Done);

  for (const std::string service : {"ZEVnone", "ZEVmissing"}) {  // BAD_NAME, NO_FILE
    SCOPED_TRACE(service);
    EXPECT_FALSE(FManager->RequestStart(service));
    EXPECT_EQ(FManager->RequestOutcome(service), ServiceRequestOutcome::None);
  }
  EXPECT_FALSE(FManager->RequestStop("ZEVnone"));
  EXPECT_EQ(FManager->RequestOutcome("ZEVnone"), ServiceRequestOutcome::None);
}

}  // namespace
}  // namespace zev
