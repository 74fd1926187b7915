#include "platform/ProcessKiller.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempHome.h"

extern char** environ;

namespace zev {
namespace {

namespace fs = std::filesystem;

// A copy of sleep under a name of the test's choosing, so only the processes this
// test starts can match. Killed and reaped on destruction if still there.
class TProbe {
 public:
  explicit TProbe(const std::string& program) {
    std::string seconds = "300";
    char* argv[] = {const_cast<char*>(program.c_str()), seconds.data(), nullptr};
    if (posix_spawn(&FPid, program.c_str(), nullptr, nullptr, argv, environ) != 0) FPid = -1;
  }
  ~TProbe() {
    if (FPid > 0 && !FReaped) {
      kill(FPid, SIGKILL);
      Reap();
    }
  }
  pid_t Pid() const { return FPid; }
  bool Alive() const { return FPid > 0 && !FReaped && waitpid(FPid, nullptr, WNOHANG) == 0; }
  // Blocks until the process has ended, leaving it a zombie.
  void AwaitZombie() const {
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(FPid), &info, WEXITED | WNOWAIT);
  }
  // Blocks until the process has ended; returns the signal that ended it, or 0.
  int Reap() {
    int status = 0;
    waitpid(FPid, &status, 0);
    FReaped = true;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  pid_t FPid = -1;
  bool FReaped = false;
};

class ProcessKillerTest : public ::testing::Test {
 protected:
  std::string Program(const std::string& name) {
    const std::string path = FHome / name;
    fs::copy_file("/bin/sleep", path);
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  test::TempHome FHome;
  const std::string FId = std::to_string(getpid());
};

TEST_F(ProcessKillerTest, KillsEveryProcessOfTheNameIgnoringCaseAndExe) {
  const std::string probe = Program("ZevKillProbe" + FId);
  TProbe first(probe), second(probe), other(Program("ZevOtherProbe" + FId));
  ASSERT_GT(first.Pid(), 0);
  ASSERT_GT(second.Pid(), 0);
  ASSERT_GT(other.Pid(), 0);

  EXPECT_EQ(KillProcessesNamed("ZEVKILLPROBE" + FId + ".EXE"), 2);
  // Ended but not yet reaped: zombies are not signalled again.
  first.AwaitZombie();
  second.AwaitZombie();
  EXPECT_EQ(KillProcessesNamed("zevkillprobe" + FId), 0);
  EXPECT_EQ(first.Reap(), SIGKILL);
  EXPECT_EQ(second.Reap(), SIGKILL);
  EXPECT_TRUE(other.Alive());
}

TEST_F(ProcessKillerTest, NameThatMatchesNothingSignalsNothing) {
  TProbe probe(Program("ZevKillProbe" + FId));
  ASSERT_GT(probe.Pid(), 0);
  // A prefix, a longer name and the empty name are not the program's name.
  const std::vector<std::string> names = {"ZevKillProbe", "ZevKillProbe" + FId + "x", "", ".exe"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(KillProcessesNamed(name), 0);
  }
  EXPECT_TRUE(probe.Alive());
}

TEST(ProcessMatchNameTest, BaseNameWithoutExeAndDeletedMark) {
  struct Case {
    const char* Path;
    const char* Name;
  };
  const Case cases[] = {
      {"/opt/zevlink/bin/ZEVdist", "ZEVdist"},
      {"ZEVdist.exe", "ZEVdist"},
      {"/x/ZEVdist.EXE", "ZEVdist"},
      {"/opt/zevlink/bin/zevdist (deleted)", "zevdist"},
      {"/x/a.exe.exe", "a.exe"},
      {".exe", ".exe"},  // nothing would be left: a name of its own
      {"/x/zevdist.exec", "zevdist.exec"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ProcessMatchName(c.Path), c.Name) << c.Path;
}

}  // namespace
}  // namespace zev
