// A running zevdist turns mails in its drop directory into job files, and sets
// refused mails aside with their events.
#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>

#include "platform/NativePath.h"
#include "support/Daemon.h"
#include "support/LineClient.h"
#include "support/SmtpPeer.h"
#include "support/TempHome.h"

namespace zev {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Counts only regular files, so subdirectories are skipped. The error_code overload makes a
// directory that does not exist yet count as 0 instead of throwing, which lets the polls below
// start before the daemon has created its work folders.
int CountFilesIn(const std::string& configured) {
  std::error_code ec;
  int n = 0;
  for (const auto& e : fs::directory_iterator(NativePath(configured), ec))
    if (e.is_regular_file()) ++n;
  return n;
}

// An ASSERT failure here returns from Drop only, not from the calling test.
void Drop(const std::string& name, const std::string& content) {
  // Written aside and renamed in, as a listener hands a mail over.
  const std::string tmp = NativePath("c:\\drop\\" + name + ".tmp");
  ASSERT_TRUE(test::WriteFile(tmp, content));
  // The rename stays inside the drop directory, so the .eml name appears only once the whole
  // content is in place and is never seen half-written.
  fs::rename(tmp, NativePath("c:\\drop\\" + name + ".eml"));
}

// The receivers are whole header lines, each ending in CRLF, put before the fixed headers. The
// empty line then starts the body, e.g. "Win the lottery" followed by CRLF.
std::string Mail(const std::string& receivers, const std::string& body) {
  return receivers + "x-remote-ip: 10.1.2.3\r\nFrom: Anna <anna@example.test>\r\n"
         "Subject: Hello\r\nContent-Type: text/plain\r\n\r\n" + body + "\r\n";
}

TEST(DistributorMailTest, MailsBecomeJobFilesAndSpamIsSetAside) {
  test::TempHome home;
  const std::string key = "HKLM\\SOFTWARE\\ZU-Dudazida\\";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"add", key + "Global", "/v", "ActConfigVersion", "/t", "REG_DWORD", "/d", "1", "/f"},
           {"add", key + "Global", "/v", "SmtpMailDropPath", "/d", "c:\\drop", "/f"},
           {"add", key + "ZEVdistrib", "/v", "UseSpamFilter", "/t", "REG_DWORD", "/d", "1", "/f"},
           {"add", key + "ZEVdistrib", "/v", "SMTPrulesFileName", "/d", "rules.txt", "/f"}})
    ASSERT_EQ(test::RunTool("zevreg", args), 0);
  // The file is written under the name the SMTPrulesFileName setting gives. Its one rule carries
  // "lottery", which only the second mail's body contains.
  ASSERT_TRUE(test::WriteFile(NativePath("c:\\zevlink\\config\\rules.txt"),
                              "[SPAM-FILTER-RULES]\r\n7;lottery;2;\r\n"));
  fs::create_directories(NativePath("c:\\drop"));

  test::Daemon dist("zevdist");
  Drop("one", Mail("x-receiver: +4911@sms.gw.test\r\nx-receiver: +4912@sms.gw.test\r\n", "Hi"));
  Drop("two", Mail("x-receiver: +4913@sms.gw.test\r\n", "Win the lottery"));
  // Both mails are handled once the drop directory is empty and the spam folder holds exactly one
  // file. Only then are the counts below stable.
  ASSERT_TRUE(test::WaitUntil(
      [] { return CountFilesIn("c:\\drop") == 0 && CountFilesIn("c:\\zevlink\\work\\spam") == 1; },
      10s))
      << dist.Output();
  // The spam mail yields no job file, so the single file here is mail "one" with both of its
  // receivers.
  EXPECT_EQ(CountFilesIn("c:\\zevlink\\work\\monitor"), 1);  // one pack of two recipients
  EXPECT_TRUE(fs::exists(NativePath("c:\\zevlink\\work\\spam\\two.eml")));
  EXPECT_EQ(CountFilesIn("c:\\zevlink\\work\\tmp"), 0);  // nothing half-written left
  for (const auto& e : fs::directory_iterator(NativePath("c:\\zevlink\\work\\monitor"))) {
    const std::string job = test::ReadFile(e.path().string());
    // rfind with a start position of 0 matches only at the beginning, so this checks that the job
    // starts with the FN line.
    EXPECT_EQ(job.rfind("FN:MAIL\r\n", 0), 0u);
    EXPECT_NE(job.find("\r\nTO:+4911@sms.gw.test\r\nTO:+4912@sms.gw.test\r\n"), std::string::npos);
    EXPECT_NE(job.find("\r\nMS:Hi\r\n"), std::string::npos) << job;
  }
  dist.Signal(SIGTERM);
  EXPECT_EQ(dist.Wait(5s), 0);
  // The event log is read after Wait, when the daemon can no longer append to it.
  EXPECT_NE(test::ReadFile(home / "eventlog/zevcust.log")
                .find(";ZEVdist;information;0;8;Detect SPAM -> Move to spam folder"),
            std::string::npos);
}

// The whole road: a standard SMTP client sends to the integrated listener, and the
// mail comes out as a job file.
TEST(DistributorMailTest, MailSentOverSmtpBecomesAJobFile) {
  test::TempHome home;
  const std::string global = "HKLM\\SOFTWARE\\ZU-Dudazida\\Global";
  // Gives a port from 2530 to 2589 that depends on the process id. For example, pid 1234 gives
  // 1234 % 60 = 34, so 30 + 34 = 64 and the port is "2564".
  const std::string port = "25" + std::to_string(30 + getpid() % 60);
  for (const auto& [name, type, data] : std::vector<std::array<std::string, 3>>{
           {"ActConfigVersion", "REG_DWORD", "1"},
           {"SmtpListener", "REG_DWORD", "1"},
           {"SmtpListenerPort", "REG_DWORD", port}})
    ASSERT_EQ(test::RunTool("zevreg", {"add", global, "/v", name, "/t", type, "/d", data, "/f"}), 0);
  test::Daemon dist("zevdist");
  std::string out;
  int rc = -1;
  // The listener is up once the service has started; retry the first connection briefly.
  test::WaitUntil([&] {
    // Each try may take up to 20 seconds, so a hanging attempt can outlast the 10-second wait.
    rc = test::RunPeerProgram({"swaks", "--server", "127.0.0.1", "--port", port, "--from",
                               "anna@example.test", "--to", "4917@sms.gw.test", "--header",
                               "Subject: Over SMTP", "--body", "Sent with swaks"},
                              "", &out, std::chrono::seconds(20));
    return rc == 0;
  }, 10s);
  ASSERT_EQ(rc, 0) << out << dist.Output();
  ASSERT_TRUE(test::WaitUntil([] { return CountFilesIn("c:\\zevlink\\work\\monitor") == 1; }, 10s))
      << dist.Output();
  for (const auto& e : fs::directory_iterator(NativePath("c:\\zevlink\\work\\monitor"))) {
    const std::string job = test::ReadFile(e.path().string());
    // Each expected value comes from the swaks call above: the loopback address it connects from,
    // its --to, its Subject header and its --body.
    EXPECT_NE(job.find("\r\nRA:127.0.0.1\r\n"), std::string::npos) << job;
    EXPECT_NE(job.find("\r\nTO:4917@sms.gw.test\r\n"), std::string::npos) << job;
    EXPECT_NE(job.find("\r\nSJ:Over SMTP\r\n"), std::string::npos) << job;
    EXPECT_NE(job.find("\r\nMS:Sent with swaks\r\n"), std::string::npos) << job;
  }
  dist.Signal(SIGTERM);
  EXPECT_EQ(dist.Wait(5s), 0);
}

// libytnef prints its complaints about a corrupt container to stdout; a sender
// who made the container must not be able to write into the daemon's output.
TEST(DistributorMailTest, LibraryComplaintsStayOutOfTheDaemonsOutput) {
  test::TempHome home;
  ASSERT_EQ(test::RunTool("zevreg", {"add", "HKLM\\SOFTWARE\\ZU-Dudazida\\Global", "/v",
                                     "ActConfigVersion", "/t", "REG_DWORD", "/d", "1", "/f"}),
            0);
  ASSERT_EQ(test::RunTool("zevreg", {"add", "HKLM\\SOFTWARE\\ZU-Dudazida\\Global", "/v",
                                     "SmtpMailDropPath", "/d", "c:\\drop", "/f"}),
            0);
  fs::create_directories(NativePath("c:\\drop"));
  test::Daemon dist("zevdist");
  // A container with a MAPI block that claims 5000 bytes; libytnef says so on stdout.
  Drop("tnef", test::ReadFile(std::string(ZEV_FIXTURE_DIR) + "/mail/tnef-corrupt-mapi.eml"));
  ASSERT_TRUE(test::WaitUntil([] { return CountFilesIn("c:\\drop") == 0; }, 10s))
      << dist.Output();
  dist.Signal(SIGTERM);
  EXPECT_EQ(dist.Wait(5s), 0);
  // Output is checked only after the daemon has exited, so everything it wrote to stdout and
  // stderr is in it.
  EXPECT_EQ(dist.Output().find("ytnef"), std::string::npos) << dist.Output();
}

// An operator on the console sees the banner and then the log as it is written.
TEST(DistributorMailTest, ConsoleFollowsTheLogLive) {
  test::TempHome home;
  const std::string global = "HKLM\\SOFTWARE\\ZU-Dudazida\\Global";
  // Gives a port from 24000 to 24999, e.g. pid 1234 gives 24234.
  const std::string port = std::to_string(24000 + getpid() % 1000);
  ASSERT_EQ(test::RunTool("zevreg", {"add", global, "/v", "ActConfigVersion", "/t", "REG_DWORD",
                                     "/d", "1", "/f"}), 0);
  ASSERT_EQ(test::RunTool("zevreg", {"add", global, "/v", "ZevDistPort", "/d", port, "/f"}), 0);
  ASSERT_EQ(test::RunTool("zevreg", {"add", global, "/v", "SmtpMailDropPath", "/d", "c:\\drop",
                                     "/f"}), 0);
  fs::create_directories(NativePath("c:\\drop"));
  test::Daemon dist("zevdist");
  std::unique_ptr<test::LineClient> client;
  // The LineClient constructor throws while nothing listens on the port yet. Each failed try
  // returns false, so the loop retries until the console accepts.
  ASSERT_TRUE(test::WaitUntil([&] {
    try {
      client = std::make_unique<test::LineClient>(static_cast<uint16_t>(std::stoi(port)));
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }, 10s)) << dist.Output();
  // The banner has to arrive before the mail is dropped, so the log line waited for next is known
  // to come from the live feed.
  EXPECT_TRUE(test::WaitUntil([&] { return client->Contains("Zevlink Distribution Service"); }, 5s))
      << client->Received();
  Drop("live", Mail("x-receiver: +4911@sms.gw.test\r\n", "Hi"));
  // The console line shows the configured Windows-style path, not the native path the mail was
  // written to.
  EXPECT_TRUE(test::WaitUntil(
      [&] { return client->Contains(";Processing File: c:\\drop\\live.eml\r\n"); }, 5s))
      << client->Received();
  dist.Signal(SIGTERM);
  EXPECT_EQ(dist.Wait(5s), 0);
}

}  // namespace
}  // namespace zev
