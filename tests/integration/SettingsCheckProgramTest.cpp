// The settings check in the real programs: --check before a start, the start an
// error refuses with exit status 78, and the warnings a running daemon writes to
// its trace and its events at start and at a reload.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "platform/HomeRegistry.h"
#include "platform/NativePath.h"
#include "platform/ServiceHost.h"
#include "support/Daemon.h"
#include "support/TempHome.h"

namespace zev {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SettingsCheckProgram : public ::testing::Test {
 protected:
  void Reg(const std::string& key, const std::string& name, const std::string& type,
           const std::string& data) {
    ASSERT_TRUE(test::SetSetting(key, name, type, data));
  }
  int Run(const std::string& program, const std::vector<std::string>& args) {
    FOutput.clear();
    return test::RunTool(program, args, &FOutput);
  }
  bool Says(const std::string& text) const { return FOutput.find(text) != std::string::npos; }
  std::string Events() const { return test::ReadFile(FHome / "eventlog/zevcust.log"); }
  std::string TraceOf(const std::string& tag) const {
    for (const auto& e : fs::directory_iterator(NativePath("c:\\gw\\logs\\Traces")))
      if (e.path().filename().string().rfind(tag, 0) == 0) return test::ReadFile(e.path());
    return "";
  }

  test::TempHome FHome;
  std::string FOutput;
};

TEST_F(SettingsCheckProgram, CheckPrintsTheSettingsAndRefusesWhatTheStartWould) {
  EXPECT_EQ(Run("zevdist", {"--check"}), 0) << FOutput;
  EXPECT_EQ(FOutput, "");

  Reg("Global", "RootPath", "REG_SZ", "c:\\gw");
  Reg("Global", "SmtpListener", "REG_DWORD", "1");
  Reg("Global", "SmtpListenerPort", "REG_DWORD", "99999");
  const std::string port = "zevdist: error: Global\\SmtpListenerPort: 99999 is no port (1-65535)\n";
  EXPECT_EQ(Run("zevdist", {"--check"}), kExitConfig);
  EXPECT_TRUE(Says("Global\\RootPath = c:\\gw\n")) << FOutput;
  EXPECT_TRUE(Says(port)) << FOutput;
  EXPECT_EQ(Run("zevdist", {"--check", "--all"}), kExitConfig);
  EXPECT_TRUE(Says("Global\\LogPath = c:\\gw\\logs\n")) << FOutput;

  // The start does the same check and says so on stderr and in its events.
  test::Daemon dist("zevdist");
  EXPECT_EQ(dist.Wait(10s), kExitConfig) << dist.Output();
  EXPECT_NE(dist.Output().find(port), std::string::npos) << dist.Output();
  const std::string events = Events();
  for (const char* event :
       {";ZEVdist;error;0;102;Settings check: error: Global\\SmtpListenerPort: 99999 is no port "
        "(1-65535)\n",
        ";ZEVdist;error;0;102;ZEVdistrib: config problem\n"})
    EXPECT_NE(events.find(event), std::string::npos) << event << "\n" << events;
}

// Warnings do not stop a daemon: they go to its trace and its events at the start,
// and those that a reload finds new, then.
TEST_F(SettingsCheckProgram, WarningsAreWrittenAtStartAndReload) {
  Reg("Global", "RootPath", "REG_SZ", "c:\\gw");
  Reg("Global", "AllowedRemoteIPs", "REG_SZ", "10.0.0.1,bogus");
  Reg("ZEVsa", "CheckLogs", "REG_DWORD", "1");
  for (const char* name :
       {"smsPort1", "smsPort2", "ProviderId", "PagerPort1", "PagerPort2", "smsUCP60", "SendFrom"})
    Reg("ZEVSvc", name, "REG_DWORD", "0");
  // As an installed gateway has it: the trace folder of an earlier run.
  fs::create_directories(NativePath("c:\\gw\\logs\\Traces"));
  EXPECT_EQ(Run("zevsa", {"--check"}), 0) << FOutput;

  test::Daemon sa("zevsa");
  const std::string atStart =
      "Settings check: warning: Global\\AllowedRemoteIPs: item 'bogus' is no IPv4 address or "
      "pattern (four parts, each a number or *); it matches no address";
  ASSERT_TRUE(
      test::WaitUntil([&] { return TraceOf("SA").find(atStart) != std::string::npos; }, 10s))
      << TraceOf("SA") << sa.Output();
  EXPECT_NE(Events().find(";ZEVsa;warning;0;5001;" + atStart + "\n"), std::string::npos)
      << Events();

  Reg("Global", "SmtpListnerPort", "REG_DWORD", "25");
  Reg("Global", "ActConfigVersion", "REG_DWORD", "2");
  const std::string atReload =
      "Settings check: warning: Global\\SmtpListnerPort: no program reads it from Global; did "
      "you mean SmtpListenerPort?";
  EXPECT_TRUE(
      test::WaitUntil([&] { return TraceOf("SA").find(atReload) != std::string::npos; }, 10s))
      << TraceOf("SA");
  sa.Signal(SIGTERM);
  EXPECT_EQ(sa.Wait(10s), 0) << sa.Output();
  // Reported once, though every reload since found it again.
  const std::string trace = TraceOf("SA");
  EXPECT_EQ(trace.find(atStart), trace.rfind(atStart)) << trace;
}

}  // namespace
}  // namespace zev
