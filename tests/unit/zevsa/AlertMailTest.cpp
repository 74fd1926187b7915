#include "zevsa/AlertMail.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SmtpCapture.h"
#include "common/ServiceLog.h"
#include "common/ksLib2.h"
#include "common/zevGlobalConfig.h"
#include "platform/HomeRegistry.h"
#include "platform/NativePath.h"
#include "platform/Registry.h"
#include "support/StallingPeer.h"
#include "support/TempHome.h"
#include "support/TestLog.h"

namespace zev {
namespace {

constexpr const char* kProblem = "Send alert mail problem! Please check configuration";
constexpr const char* kSuppressed = "Timeout for resend same message";

class AlertMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FLog = test::OpenTestLog();
    FGlobal = *DefaultGlobalConfig();
    FGlobal.SmtpSmartHost = "127.0.0.1";
    FGlobal.SmtpSystemFrom = "zev@gateway.example";
    FGlobal.SmtpSysFromDisplay = "ZEV Süd";
    FAttendant.MailAlertTo = "ops@example.com";
    FAlert = std::make_unique<TAlertMail>();
  }
  // Raises the alert and waits until its mail has been handed over or given up.
  void Alert(const std::string& text) {
    FAlert->SendAlert(text, FGlobal, FAttendant);
    EXPECT_TRUE(FAlert->Drain(std::chrono::seconds(40)));
  }
  std::string Log() const { return test::ReadFile(FLog->Log.FileName()); }
  int LogCount(const std::string& part) const {
    const std::string log = Log();
    int n = 0;
    for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
    return n;
  }
  // Waits until the log holds part n times (a program's lines come from its reader).
  bool WaitForLog(const std::string& part, int n = 1) {
    return test::WaitFor([&] { return LogCount(part) >= n; });
  }
  // Threads of this process; Baseline() first lets a runtime start the helper thread
  // it starts with the first thread (ThreadSanitizer does).
  static int Baseline() {
    std::thread([] {}).join();
    return ThreadCount();
  }
  static int ThreadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task"))
      ++n;
    return n;
  }
  // A named pipe the alert program reads a line from: it runs until the test opens
  // the pipe for writing and writes that line.
  std::string MakeGate() {
    const std::string gate = FHome / "gate";
    EXPECT_EQ(mkfifo(gate.c_str(), 0600), 0);
    return gate;
  }
  static void OpenGate(const std::string& gate) {
    int fd = -1;
    ASSERT_TRUE(test::WaitFor([&] {  // ENXIO until the program opens its end
      fd = open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return fd >= 0;
    }));
    ASSERT_EQ(write(fd, "go\n", 3), 3);
    close(fd);
  }

  test::TempHome FHome;
  std::unique_ptr<test::TestLog> FLog;
  TGlobalConfig FGlobal;
  TAttendantConfig FAttendant;
  std::unique_ptr<TAlertMail> FAlert;
};

TEST_F(AlertMailTest, TheOperatorGetsTheAlert) {
  test::SmtpCapture host(FHome / "mail");
  FGlobal.SmtpSmartHostPort = host.Port();
  FGlobal.Debug = true;
  FAttendant.MailAlertTo = "ops@example.com;night@example.com";
  const std::string text = "Detect corrupt ElasticSearch -> Stop all services & <check>";
  Alert(text);
  ASSERT_EQ(host.Count(), 1);
  const nlohmann::json p = host.Parsed(1);
  EXPECT_EQ(p["subject"], ComputerName() + ": ZEV System Information");
  EXPECT_EQ(p["from"], nlohmann::json::parse(R"([["ZEV Süd", "zev@gateway.example"]])"));
  EXPECT_EQ(p["rcpt_tos"], nlohmann::json::parse(R"(["ops@example.com", "night@example.com"])"));
  EXPECT_EQ(p["content_type"], "multipart/alternative");
  EXPECT_FALSE(p["date"].get<std::string>().empty());
  EXPECT_FALSE(p["message_id"].get<std::string>().empty());
  ASSERT_EQ(p["parts"].size(), 2u);
  EXPECT_EQ(p["parts"][0]["content_type"], "text/plain");
  EXPECT_EQ(p["parts"][0]["text"].get<std::string>().rfind(text, 0), 0u);
  EXPECT_EQ(p["parts"][1]["content_type"], "text/html");
  EXPECT_EQ(
      p["parts"][1]["text"].get<std::string>().rfind("<html><body>" + text + "</body></html>", 0),
      0u);
  EXPECT_EQ(LogCount("Send alert mail to ops@example.com;night@example.com successful"), 1);

  FGlobal.Debug = false;  // the success line is a debug line
  Alert("another alert");
  EXPECT_EQ(host.Count(), 2);
  EXPECT_EQ(LogCount("successful"), 1);
  EXPECT_EQ(LogCount(kProblem), 0);
}

TEST_F(AlertMailTest, SameTextOnceUntilForgotten) {
  test::SmtpCapture host(FHome / "mail");
  FGlobal.SmtpSmartHostPort = host.Port();
  const struct {
    const char* Text;  // nullptr: the hourly reset
    int Mails, Suppressed;
  } steps[] = {
      {"A", 1, 0}, {"A", 1, 1},     {"B", 2, 1}, {"A", 3, 1},
      {"A", 3, 2}, {nullptr, 3, 2}, {"A", 4, 2}, {"A", 4, 3},
  };
  int step = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(step++);
    if (s.Text) {
      Alert(s.Text);
    } else {
      FAlert->ForgetLastAlert();
    }
    EXPECT_EQ(host.Count(), s.Mails);
    EXPECT_EQ(LogCount(kSuppressed), s.Suppressed);
  }
}

TEST_F(AlertMailTest, AFailedMailIsLoggedAndNotRetried) {
  const struct {
    const char* Name;
    std::vector<std::string> ServerArgs;  // none: nobody listens
    std::string MailAlertTo;
  } cases[] = {
      {"recipient refused", {"--refuse-rcpt", "ops@example.com"}, "ops@example.com"},
      {"smart host down", {}, "ops@example.com"},
      {"no MailAlertTo", {"--refuse-data"}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ++n;
    std::unique_ptr<test::SmtpCapture> host;
    test::ClosedPort closed;
    if (!c.ServerArgs.empty()) {
      host =
          std::make_unique<test::SmtpCapture>(FHome / ("mail" + std::to_string(n)), c.ServerArgs);
    }
    FGlobal.SmtpSmartHostPort = host ? host->Port() : closed.Port();
    FAttendant.MailAlertTo = c.MailAlertTo;
    const std::string text = std::string("alert of case ") + c.Name;
    Alert(text);
    EXPECT_EQ(LogCount(kProblem), n);
    Alert(text);
    EXPECT_EQ(LogCount(kSuppressed), n);
    EXPECT_EQ(LogCount(kProblem), n);
  }
}

TEST_F(AlertMailTest, TheProgramRunsBesideTheServiceAndIsReaped) {
  test::SmtpCapture host(FHome / "mail");
  FGlobal.SmtpSmartHostPort = host.Port();
  const std::string gate = MakeGate();
  const std::string mark = FHome / "ran.txt";
  FAttendant.AlertFileName = "echo before; read line < '" + gate + "'; echo \"got $line\"; " +
                             "echo oops >&2; echo done > '" + mark + "'; exit 3";
  const int threads = Baseline();
  Alert("service killed");
  // SendAlert is back while the program still waits at its gate.
  EXPECT_EQ(host.Count(), 1);
  EXPECT_FALSE(std::filesystem::exists(mark));
  OpenGate(gate);
  ASSERT_TRUE(test::WaitFor([&] { return std::filesystem::exists(mark); }));
  ASSERT_TRUE(WaitForLog("Alert program ended with exit code 3")) << Log();
  EXPECT_EQ(test::ReadFile(mark), "done\n");
  const std::string log = Log();
  const size_t before = log.find("Alert program: before");
  const size_t got = log.find("Alert program: got go");
  const size_t oops = log.find("Alert program: oops");
  const size_t ended = log.find("Alert program ended");
  EXPECT_LT(before, got);
  EXPECT_LT(got, ended);
  EXPECT_LT(oops, ended);
  EXPECT_EQ(test::ZombieChildren(), 0);
  EXPECT_TRUE(test::WaitFor([&] { return ThreadCount() == threads; }));
}

TEST_F(AlertMailTest, TheProgramStartsWithoutMailAndNotForASuppressedAlert) {
  FAttendant.MailAlertTo = "";  // no mail: the program runs all the same
  const auto marker = [&](int n) { return FHome / ("alert" + std::to_string(n)); };
  const auto program = [&](int n) {
    return "echo " + std::to_string(n) + " > '" + marker(n) + "'";
  };
  FAttendant.AlertFileName = program(1);
  Alert("first");
  FAttendant.AlertFileName = program(2);
  Alert("first");  // suppressed: no program either
  FAttendant.AlertFileName = program(3);
  Alert("second");
  ASSERT_TRUE(WaitForLog("Alert program ended", 2));
  EXPECT_EQ(test::ReadFile(marker(1)), "1\n");
  EXPECT_EQ(test::ReadFile(marker(3)), "3\n");
  EXPECT_FALSE(std::filesystem::exists(marker(2)));
  EXPECT_EQ(LogCount(kProblem), 2);
  EXPECT_EQ(LogCount(kSuppressed), 1);
}

TEST_F(AlertMailTest, TheProgramHasTheDefaultSignalMaskAndDispositions) {
  // The daemon's service thread blocks SIGTERM and ignores SIGPIPE.
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &old);
  const auto oldPipe = signal(SIGPIPE, SIG_IGN);
  FAttendant.MailAlertTo = "";
  FAttendant.AlertFileName =
      "sed -n 's/^\\(SigBlk\\|SigIgn\\):[[:space:]]*/\\1 /p' /proc/self/status";
  Alert("signals");
  signal(SIGPIPE, oldPipe);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(WaitForLog("Alert program ended"));
  const std::string log = Log();
  for (const char* field : {"SigBlk ", "SigIgn "}) {
    SCOPED_TRACE(field);
    const size_t at = log.find(std::string("Alert program: ") + field);
    ASSERT_NE(at, std::string::npos) << log;
    const uint64_t mask = std::strtoull(log.c_str() + at + 22, nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGTERM - 1)), 0u);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u);
  }
}

TEST_F(AlertMailTest, OutputAfterTheAlertIsGoneIsNotLogged) {
  const std::string gate = MakeGate();
  const std::string mark = FHome / "late.txt";
  FAttendant.MailAlertTo = "";
  FAttendant.AlertFileName =
      "echo early; read line < '" + gate + "'; echo late; echo x > '" + mark + "'";
  const int threads = Baseline();
  Alert("going away");
  ASSERT_TRUE(WaitForLog("Alert program: early"));
  FAlert.reset();  // as the attendant ends before its log does
  OpenGate(gate);
  ASSERT_TRUE(test::WaitFor([&] { return std::filesystem::exists(mark); }));
  // The reader thread ends once the program is reaped and its output read.
  ASSERT_TRUE(test::WaitFor([&] { return ThreadCount() == threads; }));
  EXPECT_EQ(test::ZombieChildren(), 0);
  EXPECT_EQ(LogCount("Alert program: late"), 0);
  EXPECT_EQ(LogCount("Alert program ended"), 0);
}

// The mail goes out from a worker: a smart host that never greets, or one that goes
// quiet after EHLO, does not hold up the pass that raised the alert (the old code
// waited 10 s and 30 s). The clean-up gives up the exchange under way within its
// grace, while the smart host would stall for half a minute more.
TEST_F(AlertMailTest, AStalledSmartHostHoldsUpNeitherThePassNorTheStop) {
  using test::StallingPeer;
  for (const StallingPeer::Mode mode :
       {StallingPeer::Mode::Silent, StallingPeer::Mode::SmtpAfterEhlo}) {
    SCOPED_TRACE(mode == StallingPeer::Mode::Silent ? "silent" : "stalls after EHLO");
    StallingPeer host(mode);
    FGlobal.SmtpSmartHostPort = host.Port();
    FAlert = std::make_unique<TAlertMail>();
    const auto raised = std::chrono::steady_clock::now();
    FAlert->SendAlert("Remote service start problem: ZEVsrv", FGlobal, FAttendant);
    EXPECT_LT(std::chrono::steady_clock::now() - raised, std::chrono::milliseconds(500));
    ASSERT_TRUE(test::WaitFor([&] { return host.Connections() == 1; }));
    EXPECT_FALSE(FAlert->Drain(std::chrono::milliseconds(300)));

    const auto stopping = std::chrono::steady_clock::now();
    FAlert->Stop(std::chrono::milliseconds(200));
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(2));
    EXPECT_EQ(LogCount("Alert mail abandoned, the attendant stops: Remote service start problem"),
              mode == StallingPeer::Mode::Silent ? 1 : 2);
    FAlert->SendAlert("after the stop", FGlobal, FAttendant);
    EXPECT_EQ(LogCount("Alert mail not sent, the attendant is stopping: after the stop"),
              mode == StallingPeer::Mode::Silent ? 1 : 2);
  }
}

// While the smart host stalls, distinct alerts wait in a queue of bounded length; one
// more is dropped with a line that names it. The de-duplication is decided as the
// alert is raised, as before.
TEST_F(AlertMailTest, AFullQueueDropsTheAlertWithALine) {
  test::StallingPeer host(test::StallingPeer::Mode::Silent);
  FGlobal.SmtpSmartHostPort = host.Port();
  FAlert->SendAlert("alert 0", FGlobal, FAttendant);
  ASSERT_TRUE(test::WaitFor([&] { return host.Connections() == 1; }));  // in the worker's hands
  for (size_t k = 1; k <= TAlertSender::kQueueLimit; ++k)
    FAlert->SendAlert("alert " + std::to_string(k), FGlobal, FAttendant);
  FAlert->SendAlert("alert 16", FGlobal, FAttendant);  // the same text again: suppressed
  EXPECT_EQ(LogCount(kSuppressed), 1);
  EXPECT_EQ(LogCount("Alert mail queue full"), 0);
  FAlert->SendAlert("one too many", FGlobal, FAttendant);
  EXPECT_EQ(LogCount("Alert mail queue full (16 waiting), alert dropped: one too many"), 1);
  FAlert->Stop(std::chrono::milliseconds(0));
  EXPECT_EQ(LogCount("Alert mail: 16 alert(s) not sent, the attendant stops"), 1);
}

}  // namespace
}  // namespace zev
