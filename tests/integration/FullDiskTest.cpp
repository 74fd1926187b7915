// A running zevdist whose drop directory and work path lie on a small file system
// of their own, which fills up or turns read-only while mail is waiting: the
// listener refuses new mail with a transient failure, the worker leaves the
// waiting mail in place and says so once, nothing half-written stays behind, and
// both go on by themselves once the file system takes files again. And a drop
// directory alone read-only: a converted mail that cannot leave goes out once.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/HomeRegistry.h"
#include "platform/NativePath.h"
#include "support/Daemon.h"
#include "support/DaemonProbe.h"
#include "support/SmallFileSystem.h"
#include "support/SmtpPeer.h"
#include "support/TempHome.h"

namespace zev {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::SmtpPeer;

std::vector<std::string> Names(const std::string& configured) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(NativePath(configured), ec))
    names.push_back(e.path().filename().string());
  return names;
}

uint32_t Heartbeat() {
  auto reg = OpenHomeRegistry();
  return reg && reg->ValueExists("SOFTWARE\\ZU-Dudazida\\Global", "ZEVdistWD")
             ? reg->ReadDword("SOFTWARE\\ZU-Dudazida\\Global", "ZEVdistWD")
             : 0;
}

// One whole SMTP transaction; the code of the reply to the data (0 when a step
// before it failed).
int Send(uint16_t port, const std::string& recipient, const std::string& text) {
  try {
    SmtpPeer peer(port);
    if (SmtpPeer::Code(peer.Reply()) != 220 ||
        SmtpPeer::Code(peer.Command("EHLO client.test")) != 250 ||
        SmtpPeer::Code(peer.Command("MAIL FROM:<anna@example.test>")) != 250 ||
        SmtpPeer::Code(peer.Command("RCPT TO:<" + recipient + ">")) != 250 ||
        SmtpPeer::Code(peer.Command("DATA")) != 354)
      return 0;
    peer.Send("From: anna@example.test\r\nSubject: disk\r\n\r\n" + text + "\r\n.\r\n");
    const int code = SmtpPeer::Code(peer.Reply());
    peer.Command("QUIT");
    return code;
  } catch (const std::exception&) {
    return 0;
  }
}

// How the file system stops taking files, and how it takes them again.
struct Fault {
  const char* Name;
  bool ReadOnly;
};

class FullDiskTest : public ::testing::TestWithParam<Fault> {
 protected:
  void SetUp() override {
    FFs = std::make_unique<test::SmallFileSystem>(FHome / "drives/c/fs", 4 << 20);
    if (!FFs->Mounted()) GTEST_SKIP() << FFs->Problem();
    FPort = test::FreeLoopbackPort();
    for (const auto& [name, type, data] : std::vector<std::array<std::string, 3>>{
             {"ActConfigVersion", "REG_DWORD", "1"},
             {"SmtpListener", "REG_DWORD", "1"},
             {"SmtpListenerPort", "REG_DWORD", std::to_string(FPort)},
             {"WorkPath", "REG_SZ", "c:\\fs\\work"},
             {"SmtpMailDropPath", "REG_SZ", "c:\\fs\\drop"}})
      ASSERT_TRUE(test::SetSetting("Global", name, type, data));
    // One job file per recipient, so a mail is written in several steps.
    ASSERT_TRUE(test::SetSetting("ZEVdistrib", "RecListSplitSize", "REG_DWORD", "1"));
    FDist = std::make_unique<test::Daemon>("zevdist");
    ASSERT_TRUE(
        test::WaitUntil([&] { return Send(FPort, "4910@sms.gw.test", "first") == 250; }, 10s))
        << FDist->Output();
    ASSERT_TRUE(test::WaitUntil(
        [] { return Names("c:\\fs\\work\\monitor").size() == 1 && Names("c:\\fs\\drop").empty(); },
        10s));
    FPid = test::ChildPid("zevdist");
    ASSERT_GT(FPid, 0);
  }

  // Stops the file system taking files; leaves room for one page when full, so
  // the first job file of a mail goes in and the second does not.
  void Break(bool readOnly) {
    if (readOnly) {
      ASSERT_TRUE(FFs->SetReadOnly(true));
    } else {
      ASSERT_TRUE(FFs->Fill(1));
    }
  }
  std::string Trace() const { return test::DistributorTrace(FHome.Path()); }

  test::TempHome FHome;
  std::unique_ptr<test::SmallFileSystem> FFs;  // unmounted after the daemon ended
  std::unique_ptr<test::Daemon> FDist;
  uint16_t FPort = 0;
  pid_t FPid = -1;
};

TEST_P(FullDiskTest, MailWaitsUntilTheFileSystemTakesFilesAgain) {
  const Fault fault = GetParam();
  const test::TMemory before = test::ReadMemory(FPid);
  // A mail with three recipients arrives while the worker is held, and the file
  // system gives out before it is taken up.
  FDist->Signal(SIGSTOP);
  ASSERT_TRUE(test::WaitUntil([&] { return test::AllThreadsStopped(FPid); }, 5s));
  ASSERT_TRUE(test::WriteFile(NativePath("c:\\fs\\drop\\waiting.eml"),
                              "x-receiver: +4911@sms.gw.test\r\nx-receiver: +4912@sms.gw.test\r\n"
                              "x-receiver: +4913@sms.gw.test\r\nx-remote-ip: 10.1.2.3\r\n"
                              "From: anna@example.test\r\nSubject: waiting\r\n\r\nHi\r\n"));
  Break(fault.ReadOnly);
  FDist->Signal(SIGCONT);
  ASSERT_TRUE(test::WaitUntil(
      [&] { return Trace().find("Job files cannot be written") != std::string::npos; }, 10s))
      << Trace();
  // The listener refuses with a transient failure, so the client tries again later.
  if (!fault.ReadOnly) {
    ASSERT_TRUE(FFs->Fill());  // the page the first job file had
  }
  EXPECT_EQ(Send(FPort, "4914@sms.gw.test", "refused"), 451);
  // The worker keeps passing for a few seconds, and says it once.
  const uint32_t beat = Heartbeat();
  ASSERT_TRUE(test::WaitUntil([&] { return Heartbeat() >= beat + 3; }, 10s));
  const std::string trace = Trace();
  EXPECT_EQ(test::CountOf(trace, "Job files cannot be written"), 1u) << trace;
  EXPECT_EQ(test::CountOf(trace, "Processing File: c:\\fs\\drop\\waiting.eml"), 1u);
  // The mail is where it was, no job file of it went out, nothing is half-written.
  EXPECT_EQ(Names("c:\\fs\\drop"), std::vector<std::string>{"waiting.eml"});
  EXPECT_EQ(Names("c:\\fs\\work\\monitor").size(), 1u);
  EXPECT_TRUE(Names("c:\\fs\\work\\tmp").empty());
  EXPECT_TRUE(Names("c:\\fs\\work\\error").empty());
  const test::TMemory blocked = test::ReadMemory(FPid);

  // Room again: the waiting mail becomes its three job files, a new one is taken.
  const auto freed = std::chrono::steady_clock::now();
  if (fault.ReadOnly) {
    ASSERT_TRUE(FFs->SetReadOnly(false));
  } else {
    FFs->Free();
  }
  ASSERT_TRUE(test::WaitUntil([] { return Names("c:\\fs\\drop").empty(); }, 10s)) << Trace();
  const auto resumedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - freed)
                             .count();
  EXPECT_EQ(Names("c:\\fs\\work\\monitor").size(), 4u);
  EXPECT_EQ(Send(FPort, "4915@sms.gw.test", "accepted"), 250);
  ASSERT_TRUE(test::WaitUntil([] { return Names("c:\\fs\\work\\monitor").size() == 5; }, 10s));
  EXPECT_EQ(test::CountOf(Trace(), "Job files can be written again"), 1u);
  EXPECT_TRUE(Names("c:\\fs\\work\\tmp").empty());
  EXPECT_TRUE(Names("c:\\fs\\work\\error").empty());
  const test::TMemory after = test::ReadMemory(FPid);
  EXPECT_TRUE(test::WithinMemoryBound(after.RssKb, before.RssKb + 16 * 1024))
      << test::Describe(after);
  std::printf(
      "[%s] resumed %lld ms after the file system took files again; memory before %s, "
      "while waiting %s, after %s\n",
      fault.Name, static_cast<long long>(resumedMs), test::Describe(before).c_str(),
      test::Describe(blocked).c_str(), test::Describe(after).c_str());
  FDist->Signal(SIGTERM);
  EXPECT_EQ(FDist->Wait(5s), 0);
}

// The drop directory on a file system of its own turns read-only while the work
// path takes files: a mail's job files are written, but the mail cannot leave.
// Taken up again it would go out in every pass; it must go out once.
TEST_F(FullDiskTest, ConvertedMailThatCannotLeaveGoesOutOnce) {
  test::SmallFileSystem drop(NativePath("c:\\fs\\drop"), 1 << 20);
  ASSERT_TRUE(drop.Mounted()) << drop.Problem();
  FDist->Signal(SIGSTOP);
  ASSERT_TRUE(test::WaitUntil([&] { return test::AllThreadsStopped(FPid); }, 5s));
  ASSERT_TRUE(test::WriteFile(NativePath("c:\\fs\\drop\\stuck.eml"),
                              "x-receiver: +4921@sms.gw.test\r\nx-receiver: +4922@sms.gw.test\r\n"
                              "From: anna@example.test\r\nSubject: stuck\r\n\r\nHi\r\n"));
  ASSERT_TRUE(drop.SetReadOnly(true));
  FDist->Signal(SIGCONT);
  ASSERT_TRUE(test::WaitUntil(
      [&] { return Trace().find("The converted mail cannot leave") != std::string::npos; }, 10s))
      << Trace();
  const uint32_t beat = Heartbeat();
  ASSERT_TRUE(test::WaitUntil([&] { return Heartbeat() >= beat + 3; }, 10s));
  EXPECT_EQ(Names("c:\\fs\\work\\monitor").size(), 1u + 2u);  // one per recipient, once
  const std::string trace = Trace();
  EXPECT_EQ(test::CountOf(trace, "Processing File: c:\\fs\\drop\\stuck.eml"), 1u);
  EXPECT_EQ(test::CountOf(trace, "The converted mail cannot leave"), 1u);
  // Writable again: the mail leaves, and mail flows as before.
  ASSERT_TRUE(drop.SetReadOnly(false));
  ASSERT_TRUE(test::WaitUntil([] { return Names("c:\\fs\\drop").empty(); }, 10s)) << Trace();
  EXPECT_EQ(Send(FPort, "4923@sms.gw.test", "after"), 250);
  ASSERT_TRUE(test::WaitUntil([] { return Names("c:\\fs\\work\\monitor").size() == 4; }, 10s));
  EXPECT_EQ(test::CountOf(Trace(), "The converted mail has left the drop directory"), 1u);
  FDist->Signal(SIGTERM);
  EXPECT_EQ(FDist->Wait(5s), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, FullDiskTest,
                         ::testing::Values(Fault{"full", false}, Fault{"read-only", true}),
                         [](const auto& info) {
                           return std::string(info.param.ReadOnly ? "ReadOnly" : "Full");
                         });

}  // namespace
}  // namespace zev
