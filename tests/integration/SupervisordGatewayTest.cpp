// The attendant's service supervision against a real supervisord: the real zevdist
// and zevsa and a stand-in communication service run as supervisord's programs on a
// temporary $ZEV_HOME, and the attendant finds them through ZEV_SERVICE_MANAGER.
// The attendant counts once per second, so these cases take up to a few minutes;
// they carry the label "supervision" and a time-out of their own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>

#include "platform/HomeRegistry.h"
#include "platform/NativePath.h"
#include "platform/Process.h"
#include "support/Daemon.h"
#include "support/PrivateSupervisord.h"
#include "support/TempHome.h"

namespace zev {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;


void Reg(const std::string& key, const std::string& name, const std::string& type,
         const std::string& data) {
  ASSERT_TRUE(test::SetSetting(key, name, type, data));
}

// The attendant's counters start again from 0 at every second of the day that is a
// multiple of the window: a wait that spans such a second may need its bound again.
std::chrono::seconds BoundAcrossWindow(std::chrono::seconds bound, int windowSeconds) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const int secondOfDay = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  const int toWindowEnd = windowSeconds - secondOfDay % windowSeconds;
  return toWindowEnd <= bound.count() ? bound + std::chrono::seconds(toWindowEnd) : bound;
}

// The live processes (zombies have no executable) that run the program file path.
int ProcessesRunning(const std::string& path) {
  int n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::error_code readError;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", readError);
    if (!readError && exe == path) ++n;
  }
  return n;
}

class SupervisordGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ProgramInPath("supervisord") && ProgramInPath("supervisorctl"))
        << "supervisord is not installed; scripts/install-deps installs it (package supervisor)";
    // Ports of their own, so that parallel tests' daemons do not collide.
    const int port = 27000 + static_cast<int>(getpid() % 500) * 2;
    Reg("Global", "ZevSysAtPort", "REG_SZ", std::to_string(port));
    Reg("Global", "ZevDistPort", "REG_SZ", std::to_string(port + 1));
    Reg("ZEVsa", "CheckLogs", "REG_DWORD", "1");
    for (const char* name : {"smsPort1", "smsPort2", "ProviderId", "PagerPort1", "PagerPort2",
                             "smsUCP60", "SendFrom"})
      Reg("ZEVSvc", name, "REG_DWORD", "0");
    // The killer finds the communication service by its executable's name.
    fs::copy_file(std::string(ZEV_BIN_DIR) + "/zev-standin", FStandIn);
    fs::permissions(FStandIn, fs::perms::owner_all);
    fs::copy_file(std::string(ZEV_FIXTURE_DIR) + "/supervisord/gateway.conf", FConf);
    setenv("ZEV_BIN_DIR", ZEV_BIN_DIR, 1);
    FSupervisord = std::make_unique<test::PrivateSupervisord>(FConf);
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          return Program("ZEVdist").State == "RUNNING" && Program("ZEVsa").State == "RUNNING" &&
                 Program("ZEVsrv").State == "STARTING";
        },
        20s))
        << Diagnostics();
    // The attendant is supervising through this supervisord once its first passes
    // are made.
    ASSERT_TRUE(test::WaitUntil([&] { return Heartbeat() >= 2; }, 10s)) << Diagnostics();
    ASSERT_NE(AttendantLog().find(";Service manager: supervisord\r\n"), std::string::npos)
        << Diagnostics();
  }

  void TearDown() override { FSupervisord.reset(); }

  test::SupervisedProgram Program(const std::string& name) const {
    return FSupervisord->Program(name);
  }
  uint32_t Heartbeat() const {
    const auto reg = OpenHomeRegistry();
    return reg->ValueExists("SOFTWARE\\ZU-Dudazida\\Global", "ZEVsaWD")
               ? reg->ReadDword("SOFTWARE\\ZU-Dudazida\\Global", "ZEVsaWD")
               : 0;
  }
  std::string Events() const { return test::ReadFile(FHome / "eventlog/zevcust.log"); }
  // The attendant's daily traces, oldest first (a test may run over midnight).
  std::string AttendantLog() const {
    std::set<fs::path> days;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(NativePath("c:\\zevlink\\logs\\Traces"), ec))
      if (e.path().filename().string().rfind("SA", 0) == 0) days.insert(e.path());
    std::string text;
    for (const auto& day : days) text += test::ReadFile(day);
    return text;
  }
  std::string Diagnostics() const {
    return "supervisord:\n" + (FSupervisord ? FSupervisord->Output() : "") + "\nzevsa:\n" +
           test::ReadFile(FHome / "ZEVsa.out") + "\nattendant's log:\n" + AttendantLog() +
           "\nevents:\n" + Events();
  }

  test::TempHome FHome;
  const std::string FConf = FHome / "gateway.conf";
  const std::string FStandIn = FHome / "ZEVservice";
  std::unique_ptr<test::PrivateSupervisord> FSupervisord;
};

// Found stopped in more than 5 passes of one 300-second window, the distributor is
// started again by the attendant (supervisord itself does not restart it here).
TEST_F(SupervisordGatewayTest, AStoppedDistributorIsStartedAgain) {
  const pid_t first = Program("ZEVdist").Pid;
  const auto stop = FSupervisord->Ctl({"stop", "ZEVdist"});
  ASSERT_NE(stop.Output.find("ZEVdist: stopped"), std::string::npos) << stop.Output;

  const auto bound = BoundAcrossWindow(12s, 300);
  ASSERT_TRUE(test::WaitUntil([&] { return Program("ZEVdist").State == "RUNNING"; }, bound))
      << Diagnostics();
  EXPECT_NE(Program("ZEVdist").Pid, first);
  // The restart is reported by the pass that finds the start done, a second or two
  // after supervisord says RUNNING.
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        return Events().find(";ZEVsa;information;0;5000;Automatic restart remote service: "
                             "ZEVdist\n") != std::string::npos;
      },
      5s))
      << Diagnostics();
  // Started on the sixth pass that found it stopped, and only once.
  const std::string log = AttendantLog();
  const std::string restartLine = ";Service ZEVdist sopped, restarting\r\n";
  const size_t restart = log.find(restartLine);
  ASSERT_NE(restart, std::string::npos) << log;
  EXPECT_LT(log.find(";ZEVdist: SERVICE_STOPPED, inc timeout: 6\r\n"), restart) << log;
  EXPECT_EQ(log.find(";ZEVdist: SERVICE_STOPPED, inc timeout: 7\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(restartLine, restart + restartLine.size()), std::string::npos) << log;
}

// Held in its start for more than 60 passes of one 900-second window, the
// communication service is killed through its executable's name.
TEST_F(SupervisordGatewayTest, ACommunicationServiceHangingInItsStartIsKilled) {
  ASSERT_EQ(ProcessesRunning(FStandIn), 1) << Diagnostics();
  const std::string killed = ";Remote service automatic get killedZEVsrv\n";
  const auto bound = BoundAcrossWindow(75s, 900);
  ASSERT_TRUE(test::WaitUntil([&] { return Events().find(killed) != std::string::npos; }, bound))
      << Diagnostics();
  // Right after the kill, before the attendant may start it again.
  EXPECT_TRUE(test::WaitUntil([&] { return ProcessesRunning(FStandIn) == 0; }, 2s));
  EXPECT_NE(Events().find(";ZEVsa;information;0;5000" + killed), std::string::npos) << Events();
  EXPECT_NE(AttendantLog().find(";Service ZEVsrv blocked, kill service and restarting\r\n"),
            std::string::npos)
      << AttendantLog();
  EXPECT_TRUE(test::WaitUntil([&] { return Program("ZEVsrv").State == "FATAL"; }, 2s))
      << Program("ZEVsrv").State;
  // The distributor, running all along, was left alone.
  EXPECT_EQ(Program("ZEVdist").State, "RUNNING");
  EXPECT_EQ(AttendantLog().find("Service ZEVdist blocked"), std::string::npos);
}

}  // namespace
}  // namespace zev
