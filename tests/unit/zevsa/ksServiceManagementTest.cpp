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
  int Reads = 0;
  int StartRequests = 0;
  int StopRequests = 0;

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
};

struct PollCase {
  const char* Name;
  std::vector<S> Script;  // the reads, in order
  bool Accept;            // the manager takes the request
  bool Result;
  size_t Waits;
  int Requests;
  int Reads;
};

class ServiceControlTest : public ::testing::Test {
 protected:
  TScriptedManager FManager;
  std::vector<milliseconds> FWaits;
  TServiceControl FControl{FManager, [this](milliseconds d) { FWaits.push_back(d); }};

  void ExpectOneSecondWaits(size_t count) {
    EXPECT_EQ(FWaits.size(), count);
    for (const milliseconds d : FWaits) EXPECT_EQ(d, milliseconds(1000));
  }
  // Runs each case against a freshly scripted manager: operation is SvcStart or
  // SvcStop, requests the manager's counter of the requests it makes.
  template <size_t N, class Operation>
  void RunPollCases(const PollCase (&cases)[N], Operation operation,
                    int TScriptedManager::*requests) {
    for (const PollCase& c : cases) {
      SCOPED_TRACE(c.Name);
      FManager = TScriptedManager();
      FManager.Script = c.Script;
      FManager.AcceptRequests = c.Accept;
      FWaits.clear();
      EXPECT_EQ((FControl.*operation)("", "ZEVdist"), c.Result);
      ExpectOneSecondWaits(c.Waits);
      EXPECT_EQ(FManager.*requests, c.Requests);
      EXPECT_EQ(FManager.Reads, c.Reads);
    }
  }
};

TEST_F(ServiceControlTest, StartWaitsForRunning) {
  // The first read is the check that the service is stopped before the request;
  // a service that never gets there is read 1 + 1 + 10 times.
  // clang-format off
  const PollCase cases[] = {
      {"running on the 3rd read", {S::Stopped, S::StartPending, S::StartPending, S::Running}, true, true, 2, 1, 4},
      {"still stopped right after the request", {S::Stopped, S::Stopped, S::Running}, true, true, 1, 1, 3},
      {"already running: refused", {S::Running}, true, false, 0, 0, 1},
      {"start pending: refused", {S::StartPending}, true, false, 0, 0, 1},
      {"falls back to stopped", {S::Stopped, S::StartPending, S::Stopped, S::Running}, true, false, 1, 1, 3},
      {"never gets there: 10 reads", {S::Stopped, S::StartPending}, true, false, 10, 1, 12},
      {"request refused", {S::Stopped}, false, false, 0, 1, 1},
      {"unreadable after the request", {S::Stopped, S::Unknown}, true, false, 0, 1, 2},
      {"unreadable while waiting", {S::Stopped, S::StartPending, S::Unknown, S::Running}, true, false, 1, 1, 3},
  };
  // clang-format on
  RunPollCases(cases, &TServiceControl::SvcStart, &TScriptedManager::StartRequests);
}

TEST_F(ServiceControlTest, StopWaitsForStopped) {
  // clang-format off
  const PollCase cases[] = {
      {"already stopped", {S::Stopped}, true, true, 0, 1, 1},
      {"stopped on the 3rd read", {S::StopPending, S::StopPending, S::Stopped}, true, true, 2, 1, 3},
      {"never stops: 10 reads", {S::Running, S::StopPending}, true, false, 10, 1, 11},
      {"refused while running: no wait", {S::Running}, false, false, 0, 1, 1},
      {"refused but stopped", {S::Stopped}, false, true, 0, 1, 1},
      {"unreadable while waiting", {S::StopPending, S::Unknown, S::Stopped}, true, false, 1, 1, 2},
  };
  // clang-format on
  RunPollCases(cases, &TServiceControl::SvcStop, &TScriptedManager::StopRequests);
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
  EXPECT_FALSE(FControl.SvcStart("", "ZEVnone"));
  EXPECT_FALSE(FControl.SvcStop("", "ZEVnone"));
  EXPECT_FALSE(FControl.SvcIsAutoStart("ZEVnone"));

  // The local service answers, but not under another machine's name.
  const int readsBefore = FManager.Reads;
  EXPECT_EQ(FControl.SvcGetState("GW2", "ZEVdist"), -1);
  EXPECT_FALSE(FControl.SvcStart("GW2", "ZEVdist"));
  EXPECT_FALSE(FControl.SvcStop("GW2", "ZEVdist"));
  EXPECT_EQ(FManager.Reads, readsBefore);
  EXPECT_EQ(FManager.StartRequests, 0);
  EXPECT_EQ(FManager.StopRequests, 1);  // the unknown service's only
  EXPECT_TRUE(FWaits.empty());
}

// SvcKillProcess against a configured BinPath in a temporary home.
class KillProcessTest : public ::testing::Test {
 protected:
  const std::string FBinPath = "C:\\Zevlink\\Bin";
  test::TempHome FHome;
  std::string FBinDir = (ForceDirectories(NativePath(FBinPath)), NativePath(FBinPath));
  TScriptedManager FManager;
  TServiceControl FControl{FManager, [](milliseconds) {}};

  void WriteProgram(const std::string& name, const std::string& text, fs::perms perms) {
    ASSERT_TRUE(test::WriteFile(FBinDir + "/" + name, text));
    fs::permissions(FBinDir + "/" + name, perms);
  }
};

// Polls for a file the launched program writes; the program runs detached.
std::string AwaitFile(const std::string& path) {
  for (int i = 0; i < 2000 && !fs::exists(path); ++i) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  return test::ReadFile(path);
}

TEST_F(KillProcessTest, PskillInBinPathIsLaunchedWithNameAndNoBanner) {
  // The stand-in records its working directory and arguments, one a line, then
  // renames its record into place so the test never reads half of it.
  WriteProgram("pskill",
               "#!/bin/sh\n{ pwd -P; for a in \"$@\"; do echo \"$a\"; done; } > record.tmp\n"
               "mv record.tmp record.txt\n",
               fs::perms::owner_all);
  EXPECT_TRUE(FControl.SvcKillProcess(FBinPath, "ZEVdist.exe"));
  EXPECT_EQ(AwaitFile(FBinDir + "/record.txt"),
            fs::canonical(FBinDir).string() + "\nZEVdist.exe\n-nobanner\n");
}

TEST_F(KillProcessTest, PskillThatFailsStillCountsAsLaunched) {
  WriteProgram("pskill", "#!/bin/sh\ntouch ran\nexit 3\n", fs::perms::owner_all);
  EXPECT_TRUE(FControl.SvcKillProcess(FBinPath, "ZEVnothing.exe"));
  AwaitFile(FBinDir + "/ran");
}

TEST_F(KillProcessTest, WithoutPskillTheBuiltInKillerEndsTheProgram) {
  const std::string name = "ZevKillProbe" + std::to_string(getpid());
  const std::string program = FHome / name;
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all);
  std::string seconds = "300";
  char* argv[] = {const_cast<char*>(program.c_str()), seconds.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

  // A pskill that may not be run is no pskill.
  WriteProgram("pskill", "#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write);
  const bool killed = FControl.SvcKillProcess(FBinPath, name + ".exe");
  if (!killed) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(killed);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  // Nothing of that name left: the kill did nothing, which is a failure.
  EXPECT_FALSE(FControl.SvcKillProcess(FBinPath, name + ".exe"));
}

}  // namespace
}  // namespace zev
