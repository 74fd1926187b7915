#include "platform/ProcessKiller.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/NativePath.h"
#include "support/TempHome.h"

extern char** environ;

namespace zev {
namespace {

namespace fs = std::filesystem;

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A copy of sleep under a name of the test's choosing, so only the processes this
// test starts can match; with this process's environment, or the one given, and
// as another user when one is given. Killed and reaped on destruction if still
// there.
class TProbe {
 public:
  explicit TProbe(const std::string& program) { Spawn(program, environ); }
  TProbe(const std::string& program, std::vector<std::string> environment, uid_t user = 0) {
    std::vector<char*> env = Pointers(environment);
    if (user == 0) {
      Spawn(program, env.data());
      return;
    }
    std::vector<std::string> args = {program, "300"};
    std::vector<char*> argv = Pointers(args);
    FPid = fork();
    if (FPid == 0) {
      if (setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0)
        execve(program.c_str(), argv.data(), env.data());
      _exit(127);
    }
    AwaitProgram(program);
  }
  ~TProbe() {
    if (FPid > 0 && !FReaped) {
      kill(FPid, SIGKILL);
      Reap();
    }
  }
  pid_t Pid() const { return FPid; }
  void Spawn(const std::string& program, char* const* env) {
    std::string seconds = "300";
    char* argv[] = {const_cast<char*>(program.c_str()), seconds.data(), nullptr};
    if (posix_spawn(&FPid, program.c_str(), nullptr, nullptr, argv, env) != 0) FPid = -1;
    AwaitProgram(program);
  }
  // Until the program runs with its environment in place, the child is a copy of
  // this process, or has an empty environment for a moment.
  void AwaitProgram(const std::string& program) const {
    if (FPid <= 0) return;
    const std::string proc = "/proc/" + std::to_string(FPid);
    std::error_code ec;
    for (int i = 0; i < 1000; ++i) {
      if (fs::read_symlink(proc + "/exe", ec) == fs::path(program) &&
          !test::ReadFile(proc + "/environ").empty())
        return;
      usleep(2000);
    }
  }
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
  int Kill(const std::string& name) { return KillGatewayProcessesNamed(name, ZevHome()); }

  test::TempHome FHome;
  const std::string FId = std::to_string(getpid());
};

TEST_F(ProcessKillerTest, KillsEveryProcessOfTheNameIgnoringCaseAndExe) {
  const std::string probe = Program("ZevKillProbe" + FId);
  TProbe first(probe), second(probe), other(Program("ZevOtherProbe" + FId));
  ASSERT_GT(first.Pid(), 0);
  ASSERT_GT(second.Pid(), 0);
  ASSERT_GT(other.Pid(), 0);

  EXPECT_EQ(Kill("ZEVKILLPROBE" + FId + ".EXE"), 2);
  // Ended but not yet reaped: zombies are not signalled again.
  first.AwaitZombie();
  second.AwaitZombie();
  EXPECT_EQ(Kill("zevkillprobe" + FId), 0);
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
    EXPECT_EQ(Kill(name), 0);
  }
  EXPECT_TRUE(probe.Alive());
}

// Another gateway on the machine runs the same programs under another state root:
// only the processes started with this one's root are ours.
TEST_F(ProcessKillerTest, OnlyProcessesWithThisStateRootAreSignalled) {
  const std::string name = "ZevKillProbe" + FId;
  const std::string program = Program(name);
  const std::string home = FHome.Path();
  const std::string leaf = fs::path(home).filename().string();
  const std::string other = FHome / "other";
  fs::create_directories(other);
  struct Case {
    std::vector<std::string> Environment;
    std::string Asked;  // the root the caller runs with
    bool Signalled;
  };
  const std::vector<Case> cases = {
      {{"ZEV_HOME=" + home}, home, true},
      {{"PATH=/bin", "ZEV_HOME=" + home + "/"}, home, true},
      {{"ZEV_HOME=" + home + "/../" + leaf}, home, true},
      {{"ZEV_HOME=" + other}, home, false},
      {{"PATH=/bin"}, home, false},  // no root of its own: the default one
      {{"ZEV_HOME="}, home, false},
      {{"PATH=/bin"}, "/var/lib/zevlink", true},
      {{"ZEV_HOME=" + home}, "/var/lib/zevlink", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Environment.back() + " asked " + c.Asked);
    TProbe probe(program, c.Environment);
    ASSERT_GT(probe.Pid(), 0);
    EXPECT_EQ(KillGatewayProcessesNamed(name, c.Asked), c.Signalled ? 1 : 0);
    if (c.Signalled) {
      EXPECT_EQ(probe.Reap(), SIGKILL);
    } else {
      EXPECT_TRUE(probe.Alive());
    }
  }
}

TEST_F(ProcessKillerTest, AnotherUsersProcessIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  // A folder the other user may run the program from.
  char dir[] = "/tmp/zev-killer-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string name = "ZevKillProbe" + FId;
  const std::string program = std::string(dir) + "/" + name;
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  {
    TProbe probe(program, {"ZEV_HOME=" + ZevHome()}, 65534);
    ASSERT_GT(probe.Pid(), 0);
    EXPECT_EQ(Kill(name), 0);
    EXPECT_TRUE(probe.Alive());
  }
  fs::remove_all(dir);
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
