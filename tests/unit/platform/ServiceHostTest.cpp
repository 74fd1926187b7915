/*
 * Tests the service host's request queue, its command-line handling and the systemd unit
 * installer. Requests are posted from another thread and run only when the owner's thread drains
 * them. A fake service with fixed answers drives Run through each option, including conflicting
 * ones. The unit tests send the installer to a temporary directory through ZEV_SYSTEMD_UNIT_DIR,
 * which also serves as $ZEV_HOME. They then compare each written unit with its packaged original
 * after putting in this executable and home.
 */
#include "platform/ServiceHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <thread>

#include <unistd.h>

#include "platform/SystemdUnit.h"
#include "support/TempHome.h"

namespace zev {
namespace {

// The program name is set per test, so the installer looks for "<program>.service" among the
// packaged units. Check prints which mode it was given and returns kExitConfig, so one case shows
// both that the option reached the service and that its result became the exit code.
class FakeService final : public Service {
 public:
  explicit FakeService(std::string program = "zevtest") : FProgram(std::move(program)) {}
  std::string Name() const override { return "ZEVtest"; }
  std::string Title() const override { return "Test Service"; }
  std::string ProgramName() const override { return FProgram; }
  std::string Version() const override { return "7.70"; }
  std::string Description() const override { return "A service for tests."; }
  void Execute(ServiceHost&) override {}
  int Check(bool all) override {
    std::cout << (all ? "checked all\n" : "checked non-defaults\n");
    return kExitConfig;
  }

 private:
  std::string FProgram;
};

// The text with the value of the line that starts with key replaced.
std::string WithValue(std::string text, const std::string& key, const std::string& value) {
  // The search takes "\n" + key, so the key only matches at the start of a line that is not the
  // first one. A missing key appends a marker so the comparison fails instead of passing
  // unchanged. For example, with "a\nExecStart=/x\nb", key "ExecStart=" and value "/y": at is 1,
  // from is 12, and the two characters up to the next newline become "/y".
  const size_t at = text.find("\n" + key);
  if (at == std::string::npos) return text + "(no " + key + " line)";
  const size_t from = at + 1 + key.size();
  return text.replace(from, text.find('\n', from) - from, value);
}

std::string WithoutLine(std::string text, const std::string& key) {
  const size_t at = text.find("\n" + key);
  if (at == std::string::npos) return text + "(no " + key + " line)";
  // The count, from the line's first character through its own newline, is the newline's position
  // minus at, so the whole line and its newline go.
  return text.erase(at + 1, text.find('\n', at + 1) - at);
}

TEST(ServiceHostTest, PostedRequestsRunOnlyWhenDrained) {
  ServiceHost host;
  std::vector<int> ran;
  // Nothing is queued yet, so a zero wait returns false at once.
  EXPECT_FALSE(host.WaitForRequest(std::chrono::milliseconds(0)));
  std::thread poster([&] {
    host.Post([&] { ran.push_back(1); });
    host.Post([&] { ran.push_back(2); });
  });
  poster.join();
  // Posting alone runs nothing, even after the posting thread has ended.
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(host.WaitForRequest(std::chrono::milliseconds(1000)));
  // The requests run here on the calling thread, in the order they were posted.
  host.ProcessRequests();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_FALSE(host.WaitForRequest(std::chrono::milliseconds(0)));  // drained
}

TEST(ServiceHostTest, CommandLine) {
  FakeService service;
  // Help and version go to stdout; a usage error goes to stderr only.
  const struct {
    std::vector<std::string> Args;
    int Exit;
    std::string Out;
    std::string Err;
  } cases[] = {
      {{"--help"}, 0, "Usage: zevtest", ""},
      {{"--version"}, 0, "zevtest 7.70\n", ""},
      {{"--bogus"}, 2, "", "zevtest: unknown option '--bogus'"},
      {{"--install", "--uninstall"}, 2, "", "--install and --uninstall exclude each other"},
      // The service's check decides the exit code.
      {{"--check"}, kExitConfig, "checked non-defaults\n", ""},
      {{"--check", "-n"}, kExitConfig, "checked non-defaults\n", ""},
      {{"--all", "--check"}, kExitConfig, "checked all\n", ""},
      {{"--all"}, 2, "", "use --check alone, with --all or with -n"},
      {{"--check", "--all", "-n"}, 2, "", "use --check alone"},
      {{"--check", "--install"}, 2, "", "use --check alone"},
  };
  for (const auto& c : cases) {
    // argv[0] is the program name that the usage, version and error texts repeat. The argument
    // strings live in cases for the whole loop, so the pointers stay valid through Run.
    std::vector<char*> argv{const_cast<char*>("zevtest")};
    for (const auto& a : c.Args) argv.push_back(const_cast<char*>(a.c_str()));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Each case gets a fresh host, so no parsed state carries over.
    ServiceHost host;
    const int code = host.Run(static_cast<int>(argv.size()), argv.data(), service);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    SCOPED_TRACE(c.Args[0]);
    EXPECT_EQ(code, c.Exit);
    // An empty expectation means the stream must stay empty; otherwise the expected text only has
    // to appear somewhere in it.
    if (c.Out.empty())
      EXPECT_EQ(out, "");
    else
      EXPECT_NE(out.find(c.Out), std::string::npos) << out;
    if (c.Err.empty())
      EXPECT_EQ(err, "");
    else
      EXPECT_NE(err.find(c.Err), std::string::npos) << err;
  }
}

class SystemdUnitTest : public testing::Test {
 protected:
  // The variable is set before the test body and removed by the destructor, so every install and
  // uninstall in these tests touches only the temporary directory.
  SystemdUnitTest() { setenv("ZEV_SYSTEMD_UNIT_DIR", FUnitDir.Path().c_str(), 1); }
  ~SystemdUnitTest() override { unsetenv("ZEV_SYSTEMD_UNIT_DIR"); }

  test::TempHome FUnitDir;  // also $ZEV_HOME
};

// --install writes the packaged unit of the program, only pointed at this executable
// and this $ZEV_HOME, so restart policy, umask, hardening and the rest cannot drift
// apart. A home that root owns runs the service as root: no User= or Group=.
TEST_F(SystemdUnitTest, InstallWritesThePackagedUnit) {
  // The expected ExecStart is the running test binary, read from /proc/self/exe.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> programs;
  // Every packaged .service file is installed in turn under its stem as the program name.
  for (const auto& entry : std::filesystem::directory_iterator(ZEV_PACKAGING_DIR "/systemd")) {
    if (entry.path().extension() != ".service") continue;
    const std::string program = entry.path().stem().string();
    programs.push_back(program);
    SCOPED_TRACE(program);
    ASSERT_TRUE(InstallSystemdUnit(FakeService(program), true));
    std::string expected = test::ReadFile(entry.path().string());
    expected = WithValue(expected, "ExecStart=", exe);
    expected = WithValue(expected, "ExecStartPre=", "-" + exe + " --check");
    expected = WithValue(expected, "Environment=ZEV_HOME=", FUnitDir.Path());
    expected = WithValue(expected, "ReadWritePaths=", FUnitDir.Path());
    // The temporary home is expected to produce a unit without User= and Group= lines.
    expected = WithoutLine(WithoutLine(expected, "User="), "Group=");
    EXPECT_EQ(test::ReadFile(FUnitDir / (program + ".service")), expected);
  }
  std::sort(programs.begin(), programs.end());
  // Sorting makes the check independent of directory order: exactly these two units are packaged.
  EXPECT_EQ(programs, (std::vector<std::string>{"zevdist", "zevsa"}));
}

// A home of another user's (the package's service user, say) runs the service as
// that user.
TEST_F(SystemdUnitTest, HomeOwnerBecomesTheServiceAccount) {
  // chown to another user's id needs root, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "only root can give the folder to another user";
  ASSERT_EQ(chown(FUnitDir.Path().c_str(), 65534, 65534), 0);
  const TUnitAccount owner = OwnerOf(FUnitDir.Path());
  EXPECT_FALSE(owner.User.empty());
  const auto text = SystemdUnitText(FakeService("zevsa"), "/opt/zev/zevsa", FUnitDir.Path(), owner);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\nUser=" + owner.User + "\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\nGroup=" + owner.Group + "\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\nExecStart=/opt/zev/zevsa\n"), std::string::npos) << *text;
  // A path that does not exist has no owner and gives an empty user.
  EXPECT_TRUE(OwnerOf(FUnitDir / "missing").User.empty());
}

TEST_F(SystemdUnitTest, UninstallRemovesTheUnit) {
  FakeService service("zevsa");
  ASSERT_TRUE(InstallSystemdUnit(service, true));
  ASSERT_TRUE(std::filesystem::exists(FUnitDir / "zevsa.service"));
  ASSERT_TRUE(UninstallSystemdUnit(service, true));
  EXPECT_FALSE(std::filesystem::exists(FUnitDir / "zevsa.service"));
  // A second uninstall finds no file and returns false.
  EXPECT_FALSE(UninstallSystemdUnit(service, true));  // nothing left to remove
}

TEST_F(SystemdUnitTest, ProgramWithoutPackagedUnitIsNotInstalled) {
  EXPECT_FALSE(InstallSystemdUnit(FakeService("zevtest"), true));
  EXPECT_FALSE(std::filesystem::exists(FUnitDir / "zevtest.service"));
}

}  // namespace
}  // namespace zev
