// Both daemons, run for real, and the signals an operator sends them: SIGHUP reads
// the settings again (and a reload that fails is said), SIGUSR1 and SIGUSR2 reopen
// the trace file, and none of them keeps SIGTERM from stopping the daemon. Under
// systemd (a notify socket of the test's own) each says when it serves, reloads
// and stops, and keeps its watchdog fed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "common/ksHttpFunctions.h"
#include "platform/NativePath.h"
#include "support/Daemon.h"
#include "support/DaemonProbe.h"
#include "support/NotifySocket.h"
#include "support/TempHome.h"

namespace zev {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct TDaemonCase {
  const char* Program;
  const char* TraceTag;    // the trace file's name begins with it
  const char* ConsolePort; // the setting of its console's port
  const char* Started;     // the trace line of a start-up that is through
  const char* Source;      // its events' source and the id of a failed reload
  const char* ReloadId;
};

const TDaemonCase kDaemons[] = {
    {"zevdist", "DIST", "ZevDistPort", ";Init Communication/Distribution Service successful\r\n",
     "ZEVdist", "102"},
    {"zevsa", "SA", "ZevSysAtPort", ";Init System Attendant Service successful\r\n", "ZEVsa",
     "5001"},
};

// One daemon with every setting it needs to serve: a console, and the distributor
// its SMTP listener, on free ports.
class ConfiguredDaemon {
 public:
  explicit ConfiguredDaemon(const TDaemonCase& c)
      : FCase(c), FConsole(test::FreeLoopbackPort()), FSmtp(test::FreeLoopbackPort()) {
    Set("Global", "ActConfigVersion", "REG_DWORD", "1");
    Set("Global", "RootPath", "REG_SZ", "c:\\gw");
    Set("Global", "SmtpListener", "REG_DWORD", "1");
    Set("Global", "SmtpListenerPort", "REG_DWORD", std::to_string(FSmtp));
    Set("Global", c.ConsolePort, "REG_SZ", std::to_string(FConsole));
    Set("ZEVsa", "CheckLogs", "REG_DWORD", "1");
    for (const char* name :
         {"smsPort1", "smsPort2", "ProviderId", "PagerPort1", "PagerPort2", "smsUCP60", "SendFrom"})
      Set("ZEVSvc", name, "REG_DWORD", "0");
  }
  void Set(const std::string& key, const std::string& name, const std::string& type,
           const std::string& data) {
    EXPECT_TRUE(test::SetSetting(key, name, type, data));
  }
  void Start() { FDaemon = std::make_unique<test::Daemon>(FCase.Program); }
  test::Daemon& Process() { return *FDaemon; }
  std::string Trace() const {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(NativePath("c:\\gw\\logs\\Traces"), ec))
      if (e.path().filename().string().starts_with(FCase.TraceTag))
        all += test::ReadFile(e.path().string());
    return all;
  }
  bool TraceHas(const std::string& text, size_t times = 1) const {
    return test::WaitUntil([&] { return test::CountOf(Trace(), text) >= times; }, 10s);
  }
  std::string Events() const { return test::ReadFile(FHome / "eventlog/zevcust.log"); }
  uint16_t Console() const { return FConsole; }
  uint16_t Smtp() const { return FSmtp; }

 private:
  test::TempHome FHome;
  const TDaemonCase& FCase;
  uint16_t FConsole, FSmtp;
  std::unique_ptr<test::Daemon> FDaemon;
};

// The host once took an outside SIGUSR1 for its own "service ended" and then
// ignored SIGTERM; SIGHUP ended the daemon.
TEST(DaemonSignalsTest, NoSignalAnOperatorSendsLeavesADaemonUnstoppable) {
  for (const TDaemonCase& c : kDaemons) {
    SCOPED_TRACE(c.Program);
    ConfiguredDaemon daemon(c);
    daemon.Start();
    ASSERT_TRUE(daemon.TraceHas(c.Started)) << daemon.Process().Output();
    daemon.Process().Signal(SIGHUP);
    EXPECT_TRUE(daemon.TraceHas(";Configuration reloaded (SIGHUP)\r\n")) << daemon.Trace();
    daemon.Process().Signal(SIGUSR1);
    EXPECT_TRUE(daemon.TraceHas(";Trace file reopened on request", 1)) << daemon.Trace();
    daemon.Process().Signal(SIGUSR2);
    EXPECT_TRUE(daemon.TraceHas(";Trace file reopened on request", 2)) << daemon.Trace();
    daemon.Process().Signal(SIGTERM);
    EXPECT_EQ(daemon.Process().Wait(10s), 0) << daemon.Process().Output();
  }
}

TEST(DaemonSignalsTest, AReloadThatFailsIsLoggedWithAWarningAndTheDaemonRunsOn) {
  for (const TDaemonCase& c : kDaemons) {
    SCOPED_TRACE(c.Program);
    ConfiguredDaemon daemon(c);
    daemon.Start();
    ASSERT_TRUE(daemon.TraceHas(c.Started)) << daemon.Process().Output();
    daemon.Set("Global", "Debug", "REG_SZ", "1");
    daemon.Process().Signal(SIGHUP);
    const std::string failed =
        "Configuration reload failed, previous settings kept: Debug in "
        "HKLM\\SOFTWARE\\ZU-Dudazida\\Global is a REG_SZ, expected REG_DWORD";
    EXPECT_TRUE(daemon.TraceHas(";" + failed + "\r\n")) << daemon.Trace();
    EXPECT_NE(daemon.Events().find(std::string(";") + c.Source + ";warning;0;" + c.ReloadId +
                                   ";" + failed + "\n"),
              std::string::npos)
        << daemon.Events();
    EXPECT_TRUE(TcpPortOpen(daemon.Console(), "127.0.0.1"));
    daemon.Process().Signal(SIGTERM);
    EXPECT_EQ(daemon.Process().Wait(10s), 0) << daemon.Process().Output();
  }
}

// READY=1 comes once the daemon serves: its console (and the distributor's SMTP
// listener) take a connection at once. A reload is framed by RELOADING=1 and
// READY=1, the loop feeds the watchdog, and a stop says STOPPING=1.
TEST(DaemonSignalsTest, SystemdLearnsReadinessReloadsStopsAndThatTheLoopLives) {
  for (const TDaemonCase& c : kDaemons) {
    SCOPED_TRACE(c.Program);
    ConfiguredDaemon daemon(c);
    test::NotifySocket systemd(std::chrono::milliseconds(400));
    daemon.Start();
    const int ready = systemd.WaitFor("READY=1", 10s);
    ASSERT_GE(ready, 0) << daemon.Process().Output();
    EXPECT_TRUE(TcpPortOpen(daemon.Console(), "127.0.0.1"));
    if (c.Program == std::string("zevdist")) {
      EXPECT_TRUE(TcpPortOpen(daemon.Smtp(), "127.0.0.1"));
      EXPECT_TRUE(test::HasAssignment(systemd.Received()[ready],
                                      "STATUS=Taking mail from " +
                                          NativePath("c:\\inetpub\\mailroot\\drop") +
                                          ", SMTP on port " + std::to_string(daemon.Smtp())))
          << systemd.Received()[ready];
    }
    const int alive = systemd.WaitFor("WATCHDOG=1", 5s, ready);
    EXPECT_GE(alive, 0);
    EXPECT_GE(systemd.WaitFor("WATCHDOG=1", 5s, alive + 1), 0);

    daemon.Process().Signal(SIGHUP);
    const int reloading = systemd.WaitFor("RELOADING=1", 5s, ready + 1);
    EXPECT_GE(reloading, 0);
    EXPECT_GE(systemd.WaitFor("READY=1", 5s, reloading + 1), 0);

    daemon.Process().Signal(SIGTERM);
    EXPECT_GE(systemd.WaitFor("STOPPING=1", 5s, reloading + 1), 0);
    EXPECT_EQ(daemon.Process().Wait(10s), 0) << daemon.Process().Output();
  }
}

}  // namespace
}  // namespace zev
