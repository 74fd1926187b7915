#include "zevsa/ksServiceManagement.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/NativePath.h"
#include "support/TempHome.h"

extern char** environ;

namespace zev {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using S = ServiceState;

// A service manager that knows one service, "ZEVdist", and answers its state reads
// from a script: the n-th read gets the n-th state, the last one repeats.
class TScriptedManager final : public ServiceManager {
 public:
  std::vector<S> Script{S::Stopped};
  bool AcceptRequests = true;
  bool AutoStart = false;
  ServiceRequestOutcome Outcome = ServiceRequestOutcome::Pending;
  bool Kills = false;  // CanKill
  bool KillWorks = true;
  int Reads = 0;
  int StartRequests = 0;
  int StopRequests = 0;
  std::vector<std::string> Killed;

  std::string Name() const override { return "scripted"; }
  bool IsAutoStart(const std::string& service) override {
    return service == "ZEVdist" && AutoStart;
  }
  ServiceState GetState(const std::string& service) override {
    if (service != "ZEVdist") return S::Unknown;
    const size_t at = std::min(static_cast<size_t>(Reads), Script.size() - 1);
    ++Reads;
    return Script[at];
  }
  bool RequestStart(const std::string& service) override {
    ++StartRequests;
    return service == "ZEVdist" && AcceptRequests;
  }
  bool RequestStop(const std::string& service) override {
    ++StopRequests;
    return service == "ZEVdist" && AcceptRequests;
  }
  ServiceRequestOutcome RequestOutcome(const std::string& service) override {
    return service == "ZEVdist" ? Outcome : ServiceRequestOutcome::None;
  }
  bool Kill(const std::string& service) override {
    Killed.push_back(service);
    return KillWorks;
  }
  bool CanKill() const override { return Kills; }
};

struct RequestCase {
  const char* Name;
  std::vector<S> Script;  // the reads, in order
  bool Accept;            // the manager takes the request
  TSvcRequest Result;
  int Requests;
  int Reads;
};

class ServiceControlTest : public ::testing::Test {
 protected:
  TScriptedManager FManager;
  TServiceControl FControl{FManager};

  // Runs each case against a freshly scripted manager: operation is SvcStart or
  // SvcStop, requests the manager's counter of the requests it makes.
  template <size_t N, class Operation>
  void RunRequestCases(const RequestCase (&cases)[N], Operation operation,
                       int TScriptedManager::*requests) {
    for (const RequestCase& c : cases) {
      SCOPED_TRACE(c.Name);
      FManager = TScriptedManager();
      FManager.Script = c.Script;
      FManager.AcceptRequests = c.Accept;
      EXPECT_EQ((FControl.*operation)("", "ZEVdist"), c.Result);
      EXPECT_EQ(FManager.*requests, c.Requests);
      EXPECT_EQ(FManager.Reads, c.Reads);
    }
  }
};

// A start is asked for a stopped service only, and then not waited for: one read.
TEST_F(ServiceControlTest, StartAsksOnlyForAStoppedServiceAndWaitsForNothing) {
  // clang-format off
  const RequestCase cases[] = {
      {"stopped: asked", {S::Stopped, S::StartPending}, true, TSvcRequest::Accepted, 1, 1},
      {"running: refused", {S::Running}, true, TSvcRequest::Refused, 0, 1},
      {"start pending: refused", {S::StartPending}, true, TSvcRequest::Refused, 0, 1},
      {"stop pending: refused", {S::StopPending}, true, TSvcRequest::Refused, 0, 1},
      {"unreadable: refused", {S::Unknown}, true, TSvcRequest::Refused, 0, 1},
      {"manager refuses", {S::Stopped}, false, TSvcRequest::Refused, 1, 1},
  };
  // clang-format on
  RunRequestCases(cases, &TServiceControl::SvcStart, &TScriptedManager::StartRequests);
}

TEST_F(ServiceControlTest, StopIsAskedAndAStoppedServiceCountsAsStopped) {
  // clang-format off
  const RequestCase cases[] = {
      {"asked", {S::Running}, true, TSvcRequest::Accepted, 1, 0},
      {"refused but stopped", {S::Stopped}, false, TSvcRequest::AlreadyDone, 1, 1},
      {"refused while running", {S::Running}, false, TSvcRequest::Refused, 1, 1},
      {"refused, unreadable", {S::Unknown}, false, TSvcRequest::Refused, 1, 1},
  };
  // clang-format on
  RunRequestCases(cases, &TServiceControl::SvcStop, &TScriptedManager::StopRequests);
}

TEST_F(ServiceControlTest, OutcomeIsTheManagers) {
  for (const auto outcome : {ServiceRequestOutcome::None, ServiceRequestOutcome::Pending,
                             ServiceRequestOutcome::Done, ServiceRequestOutcome::Failed}) {
    FManager.Outcome = outcome;
    EXPECT_EQ(FControl.SvcOutcome("ZEVdist"), outcome);
  }
  EXPECT_EQ(FControl.SvcOutcome("ZEVnone"), ServiceRequestOutcome::None);
}

TEST_F(ServiceControlTest, StateIsTheManagersNumber) {
  const std::pair<S, int> cases[] = {{S::Stopped, 1},
                                     {S::StartPending, 2},
                                     {S::StopPending, 3},
                                     {S::Running, 4},
                                     {S::Unknown, -1}};
  for (const auto& [state, number] : cases) {
    FManager.Script = {state};
    EXPECT_EQ(FControl.SvcGetState("", "ZEVdist"), number);
  }
  FManager.AutoStart = true;
  EXPECT_TRUE(FControl.SvcIsAutoStart("ZEVdist"));
  FManager.AutoStart = false;
  EXPECT_FALSE(FControl.SvcIsAutoStart("ZEVdist"));
}

TEST_F(ServiceControlTest, UnknownServiceAndRemoteMachineFail) {
  FManager.Script = {S::Stopped};
  EXPECT_EQ(FControl.SvcGetState("", "ZEVnone"), -1);
  EXPECT_EQ(FControl.SvcStart("", "ZEVnone"), TSvcRequest::Refused);
  EXPECT_EQ(FControl.SvcStop("", "ZEVnone"), TSvcRequest::Refused);
  EXPECT_FALSE(FControl.SvcIsAutoStart("ZEVnone"));

  // The local service answers, but not under another machine's name.
  const int readsBefore = FManager.Reads;
  EXPECT_EQ(FControl.SvcGetState("GW2", "ZEVdist"), -1);
  EXPECT_EQ(FControl.SvcStart("GW2", "ZEVdist"), TSvcRequest::Refused);
  EXPECT_EQ(FControl.SvcStop("GW2", "ZEVdist"), TSvcRequest::Refused);
  EXPECT_EQ(FManager.Reads, readsBefore);
  EXPECT_EQ(FManager.StartRequests, 0);
  EXPECT_EQ(FManager.StopRequests, 1);  // the unknown service's only
}

// SvcKill against a configured BinPath in a temporary home.
class KillProcessTest : public ::testing::Test {
 protected:
  const std::string FBinPath = "C:\\Zevlink\\Bin";
  test::TempHome FHome;
  std::string FBinDir = (ForceDirectories(NativePath(FBinPath)), NativePath(FBinPath));
  TScriptedManager FManager;
  TServiceControl FControl{FManager};

  void WriteProgram(const std::string& name, const std::string& text, fs::perms perms) {
    ASSERT_TRUE(test::WriteFile(FBinDir + "/" + name, text));
    fs::permissions(FBinDir + "/" + name, perms);
  }
  // A copy of sleep named for this test, run with this process's environment (so
  // in this gateway's home).
  pid_t StartProbe(const std::string& name) {
    const std::string program = FHome / name;
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    std::string seconds = "300";
    char* argv[] = {const_cast<char*>(program.c_str()), seconds.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // Its environment shows once the program runs.
    for (int i = 0; i < 1000 && test::ReadFile("/proc/" + std::to_string(pid) + "/environ").empty(); ++i)
      std::this_thread::sleep_for(milliseconds(2));
    return pid;
  }
};

// Polls for a file the launched program writes; the program runs detached.
std::string AwaitFile(const std::string& path) {
  for (int i = 0; i < 2000 && !fs::exists(path); ++i) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  return test::ReadFile(path);
}

// The operator's tool comes first, also before a manager that could kill.
TEST_F(KillProcessTest, PskillInBinPathIsLaunchedWithNameAndNoBanner) {
  // The stand-in records its working directory and arguments, one a line, then
  // renames its record into place so the test never reads half of it.
  WriteProgram("pskill",
               "#!/bin/sh\n{ pwd -P; for a in \"$@\"; do echo \"$a\"; done; } > record.tmp\n"
               "mv record.tmp record.txt\n",
               fs::perms::owner_all);
  FManager.Kills = true;
  EXPECT_TRUE(FControl.SvcKill(FBinPath, "ZEVdist.exe", "ZEVdist"));
  EXPECT_EQ(AwaitFile(FBinDir + "/record.txt"),
            fs::canonical(FBinDir).string() + "\nZEVdist.exe\n-nobanner\n");
  EXPECT_TRUE(FManager.Killed.empty());
}

TEST_F(KillProcessTest, PskillThatFailsStillCountsAsLaunched) {
  WriteProgram("pskill", "#!/bin/sh\ntouch ran\nexit 3\n", fs::perms::owner_all);
  EXPECT_TRUE(FControl.SvcKill(FBinPath, "ZEVnothing.exe", "ZEVnothing"));
  AwaitFile(FBinDir + "/ran");
}

// Without the tool, a manager that can kill does, and the processes of that
// program name are not the attendant's to signal.
TEST_F(KillProcessTest, WithoutPskillTheManagerKillsTheService) {
  const std::string name = "ZevKillProbe" + std::to_string(getpid());
  const pid_t pid = StartProbe(name);
  FManager.Kills = true;
  for (const bool works : {true, false}) {
    FManager.KillWorks = works;
    EXPECT_EQ(FControl.SvcKill(FBinPath, name + ".exe", "ZEVdist"), works);
  }
  EXPECT_EQ(FManager.Killed, (std::vector<std::string>{"ZEVdist", "ZEVdist"}));
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);  // still running
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST_F(KillProcessTest, WithoutPskillOrAKillingManagerTheBuiltInKillerEndsTheProgram) {
  const std::string name = "ZevKillProbe" + std::to_string(getpid());
  const pid_t pid = StartProbe(name);

  // A pskill that may not be run is no pskill.
  WriteProgram("pskill", "#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write);
  const bool killed = FControl.SvcKill(FBinPath, name + ".exe", "ZEVdist");
  if (!killed) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(killed);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(FManager.Killed.empty());

  // Nothing of that name left: the kill did nothing, which is a failure.
  EXPECT_FALSE(FControl.SvcKill(FBinPath, name + ".exe", "ZEVdist"));
}

}  // namespace
}  // namespace zev
