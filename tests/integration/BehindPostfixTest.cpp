// The gateway behind a real Postfix, set up as README.md's "Behind Postfix" says:
// mail for pipe.test goes through a pipe transport to zevdeliver, mail for sms.test
// through the transport map to zevdist's SMTP listener. Both reach the worker as
// the same file and become job files; mail for a gateway that is down waits in
// Postfix's queue and comes with `postqueue -f`; zevdeliver's exit status decides
// whether Postfix keeps a mail for a later try or returns it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>

#include "common/ksHttpFunctions.h"
#include "platform/NativePath.h"
#include "support/Daemon.h"
#include "support/DaemonProbe.h"
#include "support/PrivatePostfix.h"
#include "support/SmtpPeer.h"
#include "support/TempHome.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::SmtpPeer;

// Postfix runs zevdeliver as this user, never as root.
constexpr const char* kPipeUser = "nobody";

class BehindPostfixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = test::PrivatePostfix::Unavailable(); !why.empty())
      GTEST_SKIP() << why;
    FListenerPort = test::FreeLoopbackPort();
    const std::string global = "HKLM\\SOFTWARE\\ZU-Dudazida\\Global";
    for (const auto& [name, type, data] : std::vector<std::array<std::string, 3>>{
             {"ActConfigVersion", "REG_DWORD", "1"},
             {"SmtpMailDropPath", "REG_SZ", "c:\\drop"},
             {"SmtpListener", "REG_DWORD", "1"},
             {"SmtpListenerPort", "REG_DWORD", std::to_string(FListenerPort)},
             {"ArchiveMsg", "REG_DWORD", "1"}})  // the worker keeps each mail file
      ASSERT_TRUE(test::SetSetting("Global", name, type, data));
    MakeDropDirectory();
    const std::string dir = test::PrivatePostfix::MakeDir();
    fs::copy_file(std::string(ZEV_BIN_DIR) + "/zevdeliver", dir + "/zevdeliver");
    test::PrivatePostfix::Settings settings;
    settings.MainCf =
        "transport_maps = texthash:$config_directory/transport\n"
        "zevsmtp_destination_concurrency_limit = 20\n"
        "import_environment = MAIL_CONFIG MAIL_DEBUG MAIL_LOGTAG TZ LANG=C ZEV_HOME=" +
        FHome.Path() + "\nexport_environment = TZ MAIL_CONFIG LANG ZEV_HOME\n";
    settings.MasterCf =
        "zevsmtp   unix  -       -       n       -       20      smtp\n"
        "zevdeliver unix -       n       n       -       -       pipe\n"
        "  flags=Xq user=" + std::string(kPipeUser) + " argv=" + dir +
        "/zevdeliver -f ${sender} -a ${client_address} -- ${recipient}\n";
    settings.Files["transport"] = "pipe.test   zevdeliver:\nsms.test    zevsmtp:[127.0.0.1]:" +
                                  std::to_string(FListenerPort) + "\n";
    FPostfix = std::make_unique<test::PrivatePostfix>(dir, settings);
  }

  // The drop directory, and the home above it, given to the pipe's user, as the
  // gateway's state root is zevlink's.
  void MakeDropDirectory() {
    fs::create_directories(NativePath("c:\\drop"));
    const passwd* user = getpwnam(kPipeUser);
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(lchown(FHome.Path().c_str(), user->pw_uid, user->pw_gid), 0);
    for (const auto& e : fs::recursive_directory_iterator(FHome.Path()))
      ASSERT_EQ(lchown(e.path().c_str(), user->pw_uid, user->pw_gid), 0) << e.path();
  }

  void StartGateway() {
    FDist = std::make_unique<test::Daemon>("zevdist");
    ASSERT_TRUE(test::WaitUntil([this] { return TcpPortOpen(FListenerPort, "127.0.0.1"); }, 10s))
        << FDist->Output();
  }

  // Hands one message to Postfix over SMTP.
  void Submit(const std::string& sender, const std::vector<std::string>& recipients,
              const std::string& message) {
    SmtpPeer peer(FPostfix->Port());
    ASSERT_EQ(SmtpPeer::Code(peer.Reply()), 220);
    ASSERT_EQ(SmtpPeer::Code(peer.Command("EHLO client.test")), 250);
    ASSERT_EQ(SmtpPeer::Code(peer.Command("MAIL FROM:<" + sender + "> SMTPUTF8")), 250);
    for (const auto& r : recipients)
      ASSERT_EQ(SmtpPeer::Code(peer.Command("RCPT TO:<" + r + ">")), 250) << r;
    ASSERT_EQ(SmtpPeer::Code(peer.Command("DATA")), 354);
    ASSERT_TRUE(peer.Send(message + ".\r\n"));
    ASSERT_EQ(SmtpPeer::Code(peer.Reply()), 250);
  }

  // The files of a configured directory whose names end in ext, by name.
  static std::vector<std::string> Files(const std::string& configured,
                                        const std::string& ext = "") {
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(NativePath(configured), ec))
      if (e.path().string().ends_with(ext)) paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  std::string Why() const {
    return "\npostfix log:\n" + FPostfix->Log() + (FDist ? "\nzevdist:\n" + FDist->Output() : "");
  }

  test::TempHome FHome;
  uint16_t FListenerPort = 0;
  std::unique_ptr<test::PrivatePostfix> FPostfix;
  std::unique_ptr<test::Daemon> FDist;  // ends first
};

TEST_F(BehindPostfixTest, PipedAndRelayedMailReachTheWorkerAsTheSameFile) {
  StartGateway();
  Submit("anna@example.test", {"4911@pipe.test", "4912@pipe.test", "4913@sms.test"},
         "From: Anna <anna@example.test>\r\nSubject: Both ways\r\n\r\nHello from Postfix\r\n");
  ASSERT_TRUE(test::WaitUntil([] { return Files("c:\\zevlink\\work\\archive").size() == 2; }, 10s))
      << Why();
  const std::string piped = "x-receiver: 4911@pipe.test\r\nx-receiver: 4912@pipe.test\r\n"
                            "x-remote-ip: 127.0.0.1\r\n";
  const std::string relayed = "x-receiver: 4913@sms.test\r\nx-remote-ip: 127.0.0.1\r\n";
  std::string pipedMessage, relayedMessage;
  for (const auto& path : Files("c:\\zevlink\\work\\archive")) {
    const std::string mail = test::ReadFile(path);
    if (mail.starts_with(piped)) pipedMessage = mail.substr(piped.size());
    if (mail.starts_with(relayed)) relayedMessage = mail.substr(relayed.size());
  }
  ASSERT_NE(pipedMessage, "") << Why();
  EXPECT_EQ(pipedMessage, relayedMessage);
  // Postfix's own header in front, CR LF line ends throughout.
  EXPECT_EQ(pipedMessage.rfind("Received: from ", 0), 0u) << pipedMessage;
  EXPECT_NE(pipedMessage.find("\r\nSubject: Both ways\r\n"), std::string::npos) << pipedMessage;
  EXPECT_TRUE(pipedMessage.ends_with("\r\n\r\nHello from Postfix\r\n")) << pipedMessage;
  EXPECT_EQ(std::count(pipedMessage.begin(), pipedMessage.end(), '\n'),
            std::count(pipedMessage.begin(), pipedMessage.end(), '\r'));
  std::string jobs;
  for (const auto& path : Files("c:\\zevlink\\work\\monitor")) jobs += test::ReadFile(path);
  for (const char* line : {"\r\nTO:4911@pipe.test\r\n", "\r\nTO:4912@pipe.test\r\n",
                           "\r\nTO:4913@sms.test\r\n", "\r\nMS:Hello from Postfix\r\n"})
    EXPECT_NE(jobs.find(line), std::string::npos) << line << jobs;
  // Postfix logs a delivery a moment after the mail arrived.
  EXPECT_TRUE(FPostfix->WaitForLog("relay=zevdeliver, ")) << Why();
  EXPECT_TRUE(FPostfix->WaitForLog("relay=127.0.0.1[127.0.0.1]:" + std::to_string(FListenerPort)))
      << Why();
  const std::string log = FPostfix->Log();
  EXPECT_EQ(log.find("status=deferred"), std::string::npos) << log;
}

TEST_F(BehindPostfixTest, MailForAGatewayThatIsDownWaitsAtPostfixAndComesWithAFlush) {
  // The null sender: nothing is ever sent back.
  Submit("", {"4921@sms.test"}, "Subject: Later\r\n\r\nWhile the gateway was down\r\n");
  ASSERT_TRUE(FPostfix->WaitForLog("status=deferred")) << Why();
  StartGateway();
  // Postfix took the listener for dead; the flush tries it again at once.
  const ProcessResult flushed = FPostfix->Flush();
  ASSERT_EQ(flushed.ExitCode, 0) << flushed.Output << Why();
  ASSERT_TRUE(test::WaitUntil([] { return Files("c:\\zevlink\\work\\monitor").size() == 1; }, 10s))
      << Why();
  EXPECT_NE(test::ReadFile(Files("c:\\zevlink\\work\\monitor").at(0))
                .find("\r\nMS:While the gateway was down\r\n"),
            std::string::npos);
  EXPECT_TRUE(FPostfix->WaitForLog("status=sent (250 ")) << Why();
}

TEST_F(BehindPostfixTest, ExitStatusDecidesWhetherPostfixKeepsOrReturnsTheMail) {
  // 75: the drop directory is gone; Postfix keeps the mail and says why.
  fs::remove_all(NativePath("c:\\drop"));
  Submit("", {"4931@pipe.test"}, "Subject: Kept\r\n\r\nKept at Postfix\r\n");
  ASSERT_TRUE(FPostfix->WaitForLog("status=deferred")) << Why();
  EXPECT_NE(FPostfix->Log().find("zevdeliver: cannot store the mail in the drop directory"),
            std::string::npos)
      << Why();
  MakeDropDirectory();
  ASSERT_EQ(FPostfix->Flush().ExitCode, 0) << Why();
  ASSERT_TRUE(test::WaitUntil([] { return Files("c:\\drop", ".eml").size() == 1; }, 10s)) << Why();
  const std::string mail = test::ReadFile(Files("c:\\drop", ".eml").at(0));
  EXPECT_EQ(mail.rfind("x-receiver: 4931@pipe.test\r\nx-remote-ip: 127.0.0.1\r\nReceived: ", 0), 0u)
      << mail;
  EXPECT_TRUE(FPostfix->WaitForLog("status=sent (delivered via zevdeliver service)")) << Why();
  // 65: an address the files' code page cannot carry; Postfix returns the mail.
  Submit("", {"\xE6\x97\xA5\xE6\x9C\xAC@pipe.test"}, "Subject: Returned\r\n\r\nNever\r\n");
  ASSERT_TRUE(FPostfix->WaitForLog("status=bounced")) << Why();
  EXPECT_NE(FPostfix->Log().find("zevdeliver: recipient 1 holds a character the code page"),
            std::string::npos)
      << Why();
  EXPECT_EQ(Files("c:\\drop").size(), 1u);
}

}  // namespace
}  // namespace zev
