// Both daemons, run for real on a fresh $ZEV_HOME: start-up traces, heartbeat,
// and a clean stop on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/HomeRegistry.h"
#include "platform/NativePath.h"
#include "common/ksHttpFunctions.h"
#include "platform/ServiceHost.h"
#include "support/Daemon.h"
#include "support/DaemonProbe.h"
#include "support/TempHome.h"

namespace zev {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The event line the distributor writes while ActConfigVersion is missing; the waiting tests look
// for it to know the daemon is waiting, and count it to prove it appears only once.
constexpr const char* kWaiting =
    ";ZEVdist;warning;0;4006;ZEVdistrib: Waiting for ActConfigVersion: ";


class DaemonLifecycleTest : public ::testing::Test {
 protected:
  void Reg(const std::string& name, const std::string& type, const std::string& data) {
    ASSERT_TRUE(test::SetSetting("Global", name, type, data));
  }
  // Reads the daemon's heartbeat counter under the Global key, or 0 while the value does not exist
  // yet, so polling can start before the daemon has written its first beat.
  uint32_t Heartbeat(const std::string& name) {
    auto reg = OpenHomeRegistry();
    return reg->ValueExists("SOFTWARE\\ZU-Dudazida\\Global", name)
               ? reg->ReadDword("SOFTWARE\\ZU-Dudazida\\Global", name)
               : 0;
  }
  // The attendant's key and the communication service's required values.
  void AttendantKeys() {
    // CheckLogs goes in through the zevreg tool, and each of the seven ZEVSvc values is set to 0.
    // Without the ZEVSvc key the attendant exits with kExitConfig, as the refusal test below
    // shows.
    ASSERT_EQ(test::RunTool("zevreg", {"add", "HKLM\\SOFTWARE\\ZU-Dudazida\\ZEVsa", "/v",
                                       "CheckLogs", "/t", "REG_DWORD", "/d", "1", "/f"}),
              0);
    for (const char* name : {"smsPort1", "smsPort2", "ProviderId", "PagerPort1", "PagerPort2",
                             "smsUCP60", "SendFrom"})
      ASSERT_EQ(test::RunTool("zevreg", {"add", "HKLM\\SOFTWARE\\ZU-Dudazida\\ZEVSvc", "/v",
                                         name, "/t", "REG_DWORD", "/d", "0", "/f"}),
                0);
  }
  std::string Events() { return test::ReadFile(FHome / "eventlog/zevcust.log"); }
  // RootPath is set to c:\gw, so the traces are written there. Returns the first file the
  // directory iteration meets whose name begins with tag, or an empty string when none does.
  std::string TodaysLog(const std::string& tag) {
    for (const auto& e : fs::directory_iterator(NativePath("c:\\gw\\logs\\Traces")))
      if (e.path().filename().string().rfind(tag, 0) == 0) return test::ReadFile(e.path());
    return "";
  }
  test::TempHome FHome;
};

// Runs the attendant through start-up, at least two heartbeats and a SIGTERM. It checks the trace
// lines, the version string the attendant writes, its event-log source key, exit status 0 and the
// start and stop events.
TEST_F(DaemonLifecycleTest, AttendantStartsTicksAndStops) {
  Reg("RootPath", "REG_SZ", "c:\\gw");
  AttendantKeys();
  test::Daemon sa("zevsa");
  ASSERT_TRUE(test::WaitUntil([&] { return Heartbeat("ZEVsaWD") >= 2; }, 5s)) << sa.Output();
  EXPECT_NE(TodaysLog("SA").find(";Start TCP Daemon\r\n"), std::string::npos);
  EXPECT_NE(TodaysLog("SA").find(";Service manager: none\r\n"), std::string::npos);
  EXPECT_EQ(OpenHomeRegistry()->ReadString("SOFTWARE\\ZU-Dudazida\\Global", "ZEVsa"), "V 7.70");
  EXPECT_TRUE(OpenHomeRegistry()->KeyExists(
      "System\\CurrentControlSet\\Services\\EventLog\\zevcust\\ZEVsa"));
  sa.Signal(SIGTERM);
  EXPECT_EQ(sa.Wait(5s), 0);
  const std::string events = Events();
  EXPECT_NE(events.find(";ZEVsa;information;0;5000;Init Service ok, now start processing\n"),
            std::string::npos)
      << events;
  EXPECT_NE(events.find(";ZEVsa;information;0;5000;Service stopped successfully\n"),
            std::string::npos);
}

// Only the attendant's own key is present, so start-up fails on the missing ZEVSvc key, and the
// output names that key.
TEST_F(DaemonLifecycleTest, AttendantRefusesToStartWithoutTheCommunicationServicesKey) {
  ASSERT_EQ(test::RunTool("zevreg", {"add", "HKLM\\SOFTWARE\\ZU-Dudazida\\ZEVsa", "/v",
                                     "CheckLogs", "/t", "REG_DWORD", "/d", "1", "/f"}),
            0);
  test::Daemon sa("zevsa");
  EXPECT_EQ(sa.Wait(10s), kExitConfig) << sa.Output();
  EXPECT_NE(Events().find(";ZEVsa;error;0;5002;Configuration problem\n"), std::string::npos)
      << Events();
  EXPECT_NE(sa.Output().find("ZEVSvc"), std::string::npos) << sa.Output();
}

// A service manager it does not know would leave the attendant supervising nothing.
TEST_F(DaemonLifecycleTest, AttendantRefusesAnUnknownServiceManager) {
  AttendantKeys();
  // The variable is set only around the Daemon's construction, so the child process inherits it
  // and the tests that run later in this process do not.
  setenv("ZEV_SERVICE_MANAGER", "upstart", 1);
  test::Daemon sa("zevsa");
  unsetenv("ZEV_SERVICE_MANAGER");
  EXPECT_EQ(sa.Wait(10s), kExitConfig) << sa.Output();
  EXPECT_NE(sa.Output().find("zevsa: ZEV_SERVICE_MANAGER \"upstart\" is not known"),
            std::string::npos)
      << sa.Output();
}

TEST_F(DaemonLifecycleTest, DistributorPreparesTakesMailAndStops) {
  Reg("ActConfigVersion", "REG_DWORD", "1");
  Reg("RootPath", "REG_SZ", "c:\\gw");
  Reg("SmtpMailDropPath", "REG_SZ", "c:\\drop");
  fs::create_directories(NativePath("c:\\drop"));
  // Taken before the launch, so the elapsed time below is an upper bound on how long the daemon
  // could have been beating.
  const auto started = std::chrono::steady_clock::now();
  test::Daemon dist("zevdist");
  ASSERT_TRUE(test::WaitUntil([&] { return Heartbeat("ZEVdistWD") >= 2; }, 5s))
      << dist.Output();
  // The distributor creates these directories itself at start-up; the test only checks that they
  // exist.
  for (const char* dir : {"c:\\gw\\logs\\Traces", "c:\\zevlink\\work\\monitor",
                          "c:\\zevlink\\work\\attach\\tmp"})
    EXPECT_TRUE(fs::is_directory(NativePath(dir))) << dir;
  EXPECT_EQ(OpenHomeRegistry()->ReadString("SOFTWARE\\ZU-Dudazida\\Global", "ZEVdist"),
            "V 7.70");

  // A mail handed over the way the listener does it: written aside, renamed in.
  ASSERT_TRUE(test::WriteFile(NativePath("c:\\drop\\m1.tmp"), "Subject: x\r\n\r\nbody\r\n"));
  // A rename within one directory is atomic, so the distributor never meets a half-written .eml.
  fs::rename(NativePath("c:\\drop\\m1.tmp"), NativePath("c:\\drop\\m1.eml"));
  // The mail has no x-receiver lines, so the distributor cannot convert it and moves it to the
  // error folder. The trace and the File Convert Error event below confirm this path.
  const std::string target = NativePath("c:\\zevlink\\work\\error\\m1.eml");
  EXPECT_TRUE(test::WaitUntil([&] { return fs::exists(target); }, 5s)) << dist.Output();

  dist.Signal(SIGTERM);
  EXPECT_EQ(dist.Wait(5s), 0);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - started).count();
  // One beat per second of the day plus the last one at stop, not one per pass.
  EXPECT_LE(Heartbeat("ZEVdistWD"), static_cast<uint32_t>(seconds + 2));
  const std::string log = TodaysLog("DIST");
  for (const char* line : {";Init Communication/Distribution Service successful\r\n",
                           ";Processing File: c:\\drop\\m1.eml\r\n",
                           ";Move File To:c:\\zevlink\\work\\error\\m1.eml\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  const std::string events = Events();
  EXPECT_NE(events.find(";ZEVdist;information;0;3;ZEVdistrib: File Convert Error"),
            std::string::npos)
      << events;
  EXPECT_NE(events.find(";ZEVdist;information;0;4000;Service stop command successful\n"),
            std::string::npos)
      << events;
}

// Debug is stored as REG_SZ, but both daemons read it as REG_DWORD. Each daemon must exit with
// kExitConfig, write its own event and name the key with both types.
TEST_F(DaemonLifecycleTest, AValueOfTheWrongTypeStopsTheDaemonAndIsNamed) {
  Reg("Debug", "REG_SZ", "1");
  const struct {
    const char* Program;
    const char* Event;
  } cases[] = {
      {"zevdist", ";ZEVdist;error;0;102;ZEVdistrib: config problem\n"},
      {"zevsa", ";ZEVsa;error;0;5002;Configuration problem\n"},
  };
  // The daemons run one after the other, and Events() keeps growing. Each find only checks that
  // the daemon's event is somewhere in the log.
  for (const auto& c : cases) {
    test::Daemon daemon(c.Program);
    EXPECT_EQ(daemon.Wait(10s), kExitConfig) << daemon.Output();
    EXPECT_NE(Events().find(c.Event), std::string::npos) << Events();
    // The attendant also names its own keys, which it checks all the same.
    EXPECT_NE(daemon.Output().find(std::string(c.Program) +
                                   ": error: Global\\Debug: REG_SZ, but read as REG_DWORD\n"),
              std::string::npos)
        << daemon.Output();
  }
}

// Under a service account a configured folder outside its writable ones is named at
// start-up, configured and mapped, instead of failing at the first mail.
TEST_F(DaemonLifecycleTest, AWorkFolderItCannotWriteStopsTheStartAndIsNamed) {
  // This folder is configured as WorkPath and must be impossible to write to, whichever user runs
  // the test.
  const fs::path locked = FHome / "locked";
  fs::create_directories(locked);
  // Root writes through permission bits; only a read-only file system stops it.
  if (geteuid() == 0) {
    if (mount("zevtest", locked.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
      GTEST_SKIP() << "cannot mount a read-only tmpfs: " << std::strerror(errno);
  } else {
    // Read and execute without write, so a non-root daemon gets EACCES when it creates anything in
    // the folder.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  }
  Reg("ActConfigVersion", "REG_DWORD", "1");
  Reg("RootPath", "REG_SZ", "c:\\gw");
  Reg("WorkPath", "REG_SZ", locked.string());
  test::Daemon dist("zevdist");
  const std::optional<int> status = dist.Wait(10s);
  // The detach comes straight after the wait and before any check, so a failed expectation cannot
  // leave the tmpfs mounted under the temporary home.
  if (geteuid() == 0) umount2(locked.c_str(), MNT_DETACH);
  EXPECT_EQ(status, kExitConfig) << dist.Output();
  // The expected text names the folder twice, as configured and as mapped, followed by EROFS under
  // root or EACCES otherwise, matching how the folder was locked.
  EXPECT_NE(dist.Output().find("cannot write to directory " + locked.string() + " (" +
                               locked.string() + "): " +
                               std::strerror(geteuid() == 0 ? EROFS : EACCES)),
            std::string::npos)
      << dist.Output();
}

// A fresh install has no ActConfigVersion: the distributor says once that it waits,
// serves nothing meanwhile, and starts its work when the value appears, without a
// restart.
TEST_F(DaemonLifecycleTest, UnconfiguredDistributorWaitsAndStartsOnceConfigured) {
  // A free loopback port for the listener, so the test can tell whether the distributor serves
  // anything while it waits.
  const uint16_t smtp = test::FreeLoopbackPort();
  Reg("SmtpListener", "REG_DWORD", "1");
  Reg("SmtpListenerPort", "REG_DWORD", std::to_string(smtp));
  test::Daemon dist("zevdist");
  ASSERT_TRUE(test::WaitUntil([&] { return Events().find(kWaiting) != std::string::npos; }, 5s))
      << dist.Output();
  // While it waits, the listener must not be open.
  EXPECT_FALSE(TcpPortOpen(smtp, "127.0.0.1"));

  // Writing the value later must be enough: the same process opens the port without a restart.
  Reg("ActConfigVersion", "REG_DWORD", "1");
  EXPECT_TRUE(test::WaitUntil([&] { return TcpPortOpen(smtp, "127.0.0.1"); }, 5s))
      << dist.Output();
  dist.Signal(SIGTERM);
  EXPECT_EQ(dist.Wait(5s), 0) << dist.Output();
  // The waiting message must appear exactly once, in both the event log and the trace, however
  // long the wait lasted.
  EXPECT_EQ(test::CountOf(Events(), kWaiting), 1u) << Events();
  const std::string trace = test::DistributorTrace(FHome.Path());
  EXPECT_EQ(test::CountOf(trace, ";Waiting for ActConfigVersion: "), 1u) << trace;
  EXPECT_NE(trace.find(";Init Communication/Distribution Service successful\r\n"),
            std::string::npos)
      << trace;
}

TEST_F(DaemonLifecycleTest, UnconfiguredDistributorStopsCleanlyWhileWaiting) {
  // With no ActConfigVersion at all, the distributor stays in its waiting state until the signal
  // comes.
  test::Daemon dist("zevdist");  // ActConfigVersion absent: 0
  ASSERT_TRUE(test::WaitUntil([&] { return Events().find(kWaiting) != std::string::npos; }, 5s))
      << dist.Output();
  dist.Signal(SIGTERM);
  EXPECT_EQ(dist.Wait(5s), 0);
  const std::string events = Events();
  EXPECT_NE(events.find(";4000;Service stop command successful"), std::string::npos) << events;
  // A stop during the wait must give exit status 0 and the normal stop event, and must write no
  // event with id 103.
  EXPECT_EQ(events.find(";103;"), std::string::npos) << events;
}

}  // namespace
}  // namespace zev
