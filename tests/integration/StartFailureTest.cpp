// A start that fails names the setting and the cause on standard error (the
// journal, under systemd) and in an error event, and its exit code tells the
// service manager whether a retry may work: 78 (EX_CONFIG) when the settings must
// change first, 1 when the machine may mend (a port another program holds, a full
// disk). A console that cannot listen is named too, and the daemon runs on.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "platform/NativePath.h"
#include "platform/ServiceHost.h"
#include "support/Daemon.h"
#include "support/DaemonProbe.h"
#include "support/NotifySocket.h"
#include "support/SmallFileSystem.h"
#include "support/TempHome.h"

namespace zev {
namespace {

using namespace std::chrono_literals;

void Set(const std::string& key, const std::string& name, const std::string& type,
         const std::string& data) {
  ASSERT_TRUE(test::SetSetting(key, name, type, data));
}

// A port another program listens on, for the test's lifetime.
class HeldPort {
 public:
  explicit HeldPort(uint16_t port) : FFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(bind(FFd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(listen(FFd, 1), 0);
  }
  ~HeldPort() { close(FFd); }

 private:
  int FFd;
};

void AttendantKeys() {
  Set("ZEVsa", "CheckLogs", "REG_DWORD", "1");
  for (const char* name :
       {"smsPort1", "smsPort2", "ProviderId", "PagerPort1", "PagerPort2", "smsUCP60", "SendFrom"})
    Set("ZEVSvc", name, "REG_DWORD", "0");
}

TEST(StartFailureTest, TheDistributorNamesSettingAndCauseAndExitsByWhoMustAct) {
  const uint16_t port = test::FreeLoopbackPort();
  const std::string p = std::to_string(port);
  const struct {
    const char* Name;
    std::function<void()> Arrange;
    int Exit;
    // On standard error after "zevdist: ", and in the event; made in the case's home.
    std::function<std::string()> Named;
    bool ByCheck = false;  // refused by the settings check before the start
  } cases[] = {
      {"a port another program holds", [] {}, kExitFailure,
       [&] {
         return "SmtpListenerPort: cannot listen on 0.0.0.0:" + p + ": port " + p +
                " is already in use";
       }},
      {"an address of no interface here",
       [] { Set("ZEVdistrib", "BindToIp", "REG_SZ", "192.0.2.1"); }, kExitConfig,
       [&] {
         return "BindToIp: cannot listen on 192.0.2.1:" + p +
                ": 192.0.2.1 is not an address of this machine";
       }},
      // The settings check before the start finds these: the same refusal, with the
      // check's words and the configuration event.
      {"a rules file that is not there",
       [] {
         Set("ZEVdistrib", "UseSpamFilter", "REG_DWORD", "1");
         Set("ZEVdistrib", "SMTPrulesFileName", "REG_SZ", "missing.txt");
       },
       kExitConfig,
       [] {
         return "ZEVdistrib\\SMTPrulesFileName: the rules file c:\\gw\\config\\missing.txt (" +
                NativePath("c:\\gw\\config") + "/missing.txt) does not exist";
       },
       true},
      {"a work path below a file",
       [] {
         ASSERT_TRUE(test::WriteFile(NativePath("c:\\gw\\file"), "x"));
         Set("Global", "WorkPath", "REG_SZ", "c:\\gw\\file\\work");
       },
       kExitConfig,
       [] {
         return "Global\\WorkPath: cannot create directory c:\\gw\\file\\work (" +
                NativePath("c:\\gw\\file") + "/work): " + NativePath("c:\\gw\\file") +
                " is no directory";
       },
       true},
      {"a drop path below a file",
       [] {
         ASSERT_TRUE(test::WriteFile(NativePath("c:\\gw\\file"), "x"));
         Set("Global", "SmtpMailDropPath", "REG_SZ", "c:\\gw\\file\\drop");
       },
       kExitConfig,
       [] {
         return "Global\\SmtpMailDropPath: cannot create directory c:\\gw\\file\\drop (" +
                NativePath("c:\\gw\\file") + "/drop): " + NativePath("c:\\gw\\file") +
                " is no directory";
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempHome home;
    Set("Global", "ActConfigVersion", "REG_DWORD", "1");
    Set("Global", "RootPath", "REG_SZ", "c:\\gw");
    Set("Global", "SmtpListener", "REG_DWORD", "1");
    Set("Global", "SmtpListenerPort", "REG_DWORD", p);
    c.Arrange();
    std::optional<HeldPort> held;
    if (c.Exit == kExitFailure) held.emplace(port);
    test::Daemon dist("zevdist");
    EXPECT_EQ(dist.Wait(15s), c.Exit) << dist.Output();
    const std::string named = c.Named();
    const std::string events = test::ReadFile(home / "eventlog/zevcust.log");
    if (c.ByCheck) {
      EXPECT_NE(dist.Output().find("zevdist: error: " + named + "\n"), std::string::npos)
          << dist.Output();
      EXPECT_NE(events.find(";ZEVdist;error;0;102;Settings check: error: " + named + "\n"),
                std::string::npos)
          << events;
      EXPECT_NE(events.find(";ZEVdist;error;0;102;ZEVdistrib: config problem"), std::string::npos)
          << events;
      continue;
    }
    EXPECT_NE(dist.Output().find("zevdist: " + named + "\n"), std::string::npos)
        << dist.Output();
    EXPECT_NE(events.find(";ZEVdist;error;0;104;ZEVdistrib: start failed: " + named + "\n"),
              std::string::npos)
        << events;
    EXPECT_NE(events.find(";ZEVdist;error;0;104;ZEVdistrib: Initialize problem, SERVICE STOPPED"),
              std::string::npos)
        << events;
  }
}

// Both run on without a console, and say why: the port's setting and its number.
TEST(StartFailureTest, AConsolePortInUseIsNamedAndTheDaemonRunsOn) {
  const struct {
    const char* Program;
    const char* Setting;
    std::string Event;  // the event's start after its stamp
  } cases[] = {
      {"zevdist", "ZevDistPort", ";ZEVdist;warning;0;104;ZEVdistrib: "},
      {"zevsa", "ZevSysAtPort", ";ZEVsa;warning;0;5001;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Program);
    test::TempHome home;
    const uint16_t console = test::FreeLoopbackPort();
    const HeldPort held(console);
    Set("Global", "ActConfigVersion", "REG_DWORD", "1");
    Set("Global", "RootPath", "REG_SZ", "c:\\gw");
    Set("Global", c.Setting, "REG_SZ", std::to_string(console));
    AttendantKeys();
    test::NotifySocket systemd;
    test::Daemon daemon(c.Program);
    ASSERT_GE(systemd.WaitFor("READY=1", 10s), 0) << daemon.Output();
    const std::string named =
        std::string("Console not started on ") + c.Setting + " " + std::to_string(console) + ": ";
    EXPECT_NE(daemon.Output().find(std::string(c.Program) + ": " + named), std::string::npos)
        << daemon.Output();
    EXPECT_NE(test::ReadFile(home / "eventlog/zevcust.log").find(c.Event + named),
              std::string::npos);
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.Wait(10s), 0);
  }
}

// A full disk fails the attendant's start with 1, so systemd tries again (the
// store cannot even be opened then: SQLite finds no room beside it); once there
// is room, the same start works.
TEST(StartFailureTest, AnAttendantStoppedByAFullDiskStartsOnceThereIsRoom) {
  test::TempHome home;
  test::SmallFileSystem fs(home / "small", 4 << 20);
  if (!fs.Mounted()) GTEST_SKIP() << fs.Problem();
  setenv("ZEV_HOME", fs.Dir().c_str(), 1);  // the temporary home puts it back
  Set("Global", "RootPath", "REG_SZ", "c:\\gw");
  AttendantKeys();
  ASSERT_TRUE(fs.Fill());
  {
    test::Daemon sa("zevsa");
    EXPECT_EQ(sa.Wait(15s), kExitFailure) << sa.Output();
    EXPECT_NE(sa.Output().find("(no space left on the file system of " + fs.Dir() + ")"),
              std::string::npos)
        << sa.Output();
  }
  fs.Free();
  test::NotifySocket systemd;
  test::Daemon sa("zevsa");
  EXPECT_GE(systemd.WaitFor("READY=1", 10s), 0) << sa.Output();
  sa.Signal(SIGTERM);
  EXPECT_EQ(sa.Wait(10s), 0) << sa.Output();
}

}  // namespace
}  // namespace zev
