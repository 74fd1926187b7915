// zevdeliver's command line and exit status: the envelope lines its arguments give,
// what it refuses for good (and that nothing is written then), what makes it ask
// the mail server to try again later, and that a mail it reports delivered is
// whole on disk whichever step failed, while a message cut off never becomes one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <regex>

#include "DeliverRun.h"
#include "support/FaultInjectionFileOps.h"
#include "support/SmallFileSystem.h"
#include "unit/zevdist/smtp/ServerModulFixture.h"
#include "zevdist/decoder/zevMIMEEnvelope.h"

extern char** environ;

namespace zev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RunDeliver;

// The fixture's store names the drop directory "c:\drop" and MaxFileSize 1.
class ZevdeliverTest : public test::ServerModulFixture {
 protected:
  static void ClearDrop() {
    fs::remove_all(DropDir());
    fs::create_directories(DropDir());
  }
};

TEST_F(ZevdeliverTest, StoresTheMessageWithCrLfBehindTheEnvelopeLines) {
  const auto run = RunDeliver({"-f", "anna@x.test", "-a", "10.1.2.3", "--", "+4911@sms.test",
                               "-dash@x.test"},
                              "Subject: Hi\n\nline one\r\nline two\n\n.\nlast, no line end");
  ASSERT_EQ(run.Code, EX_OK) << run.Err;
  EXPECT_EQ(run.Err, "");
  const std::string mail = OnlyMail();
  EXPECT_EQ(mail,
            "x-receiver: +4911@sms.test\r\nx-receiver: -dash@x.test\r\nx-remote-ip: 10.1.2.3\r\n"
            "Subject: Hi\r\n\r\nline one\r\nline two\r\n\r\n.\r\nlast, no line end\r\n");
  EXPECT_TRUE(std::regex_match(DropFiles().at(0), std::regex(R"(\d{17}\d+\.eml)")))
      << DropFiles().at(0);
  // The worker's reader takes the envelope as written; the sender is not kept.
  const TMailEnvelope envelope = ParseMailEnvelope(mail);
  EXPECT_EQ(envelope.Receivers, (std::vector<std::string>{"+4911@sms.test", "-dash@x.test"}));
  EXPECT_EQ(envelope.RemoteIP, "10.1.2.3");
  EXPECT_EQ(envelope.Sender, "");
}

TEST_F(ZevdeliverTest, ArgumentsInEveryFormGiveTheEnvelopeLines) {
  const struct {
    std::vector<std::string> Args;
    std::string Head;
  } cases[] = {
      {{"a@x.test"}, "x-receiver: a@x.test\r\nx-remote-ip: 127.0.0.1\r\n"},
      // Postfix's null sender and the empty address of mail submitted on this machine.
      {{"-f", "", "-a", "", "--", "a@x.test", "b@y.test"},
       "x-receiver: a@x.test\r\nx-receiver: b@y.test\r\nx-remote-ip: 127.0.0.1\r\n"},
      {{"-fanna@x.test", "-a::1", "a@x.test"}, "x-receiver: a@x.test\r\nx-remote-ip: 127.0.0.1\r\n"},
      {{"--sender=anna@x.test", "--client-address", "::ffff:192.0.2.7", "a@x.test"},
       "x-receiver: a@x.test\r\nx-remote-ip: 192.0.2.7\r\n"},
      {{"--client-address=2001:DB8::1", "--", "-a@x.test"},
       "x-receiver: -a@x.test\r\nx-remote-ip: 2001:db8::1\r\n"},
      // In the code page of the files, as the listener writes it.
      {{"j\xC3\xBCrgen@x.test"}, "x-receiver: j\xFCrgen@x.test\r\nx-remote-ip: 127.0.0.1\r\n"},
  };
  for (const auto& c : cases) {
    ClearDrop();
    const auto run = RunDeliver(c.Args, "Subject: s\r\n\r\nbody\r\n");
    ASSERT_EQ(run.Code, EX_OK) << c.Head << run.Err;
    EXPECT_EQ(OnlyMail(), c.Head + "Subject: s\r\n\r\nbody\r\n");
  }
}

TEST_F(ZevdeliverTest, RefusesForGoodWhatTheGatewayCannotTakeAndWritesNothing) {
  const std::string mail = "Subject: s\n\nbody\n";
  const struct {
    std::vector<std::string> Args;
    std::string Message;
    int Code;
    std::string Reason;
  } cases[] = {
      {{}, mail, EX_USAGE, "no recipient given"},
      {{"-f", "s@x.test"}, mail, EX_USAGE, "no recipient given"},
      {{"-x", "a@x.test"}, mail, EX_USAGE, "unknown option '-x'"},
      {{"-a"}, mail, EX_USAGE, "option '-a' needs a value"},
      {{"--sender"}, mail, EX_USAGE, "option '--sender' needs a value"},
      {{"-a", "mail.x.test", "a@x.test"}, mail, EX_USAGE, "client address 'mail.x.test' (-a) is not an IP"},
      {{"a@x.test\r\nx-receiver: b@x.test"}, mail, EX_DATAERR, "recipient 1 holds a control"},
      {{"a@x.test", "b@x\n.test"}, mail, EX_DATAERR, "recipient 2 holds a control"},
      {{"tab\t@x.test"}, mail, EX_DATAERR, "recipient 1 holds a control"},
      {{"del\x7F@x.test"}, mail, EX_DATAERR, "recipient 1 holds a control"},
      {{"<a@x.test>"}, mail, EX_DATAERR, "recipient 1 holds an angle bracket"},
      {{"--", ""}, mail, EX_DATAERR, "recipient 1 is empty"},
      {{std::string(501, 'a')}, mail, EX_DATAERR, "recipient 1 is longer than 500"},
      {{"\xFF@x.test"}, mail, EX_DATAERR, "recipient 1 is not UTF-8"},
      {{"\xE6\x97\xA5@x.test"}, mail, EX_DATAERR, "recipient 1 holds a character the code page"},
      {{"-f", "s@x.test\r\nRCPT TO:<b@x.test>", "a@x.test"}, mail, EX_DATAERR,
       "the sender (-f) holds a control"},
      {{"a@x.test"}, "", EX_DATAERR, "the message on standard input is empty"},
      // MaxFileSize 1: a message of at most 1024 octets.
      {{"a@x.test"}, "Subject: big\n\n" + std::string(1100, 'x'), EX_DATAERR,
       "the message is larger than MaxFileSize (1 kilobytes)"},
  };
  for (const auto& c : cases) {
    const auto run = RunDeliver(c.Args, c.Message);
    EXPECT_EQ(run.Code, c.Code) << c.Reason;
    EXPECT_NE(run.Err.find("zevdeliver: " + c.Reason), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find_first_of("\r\t\x7F"), std::string::npos) << run.Err;
    EXPECT_TRUE(DropFiles().empty()) << c.Reason;
  }
}

TEST_F(ZevdeliverTest, HelpAndVersionAnswerOnStandardOutput) {
  const auto help = RunDeliver({"--help"}, "");
  EXPECT_EQ(help.Code, EX_OK);
  EXPECT_EQ(help.Out.rfind("Usage: zevdeliver [-f SENDER] [-a CLIENT-ADDRESS] [--] RECIPIENT...", 0),
            0u);
  EXPECT_EQ(RunDeliver({"-h"}, "").Out, help.Out);
  const auto version = RunDeliver({"--version"}, "");
  EXPECT_EQ(version.Code, EX_OK);
  EXPECT_TRUE(std::regex_match(version.Out, std::regex("zevdeliver [0-9.]+\n"))) << version.Out;
}

// Input that gives a header line and then fails, as a pipe from a mail server
// that broke down half-way.
ssize_t BrokenInput(bool& given, char* buffer, size_t size) {
  if (given) {
    errno = EIO;
    return -1;
  }
  given = true;
  const std::string line = "Subject: cut off\n";
  std::memcpy(buffer, line.data(), std::min(size, line.size()));
  return static_cast<ssize_t>(std::min(size, line.size()));
}

TEST_F(ZevdeliverTest, AsksForALaterTryWhenTheStoreTheDirectoryOrTheInputFails) {
  const std::string home = FHome.Path();
  const struct {
    std::string Name;
    std::function<void()> Break;
    std::string Reason;
  } cases[] = {
      {"no settings store", [&] { setenv("ZEV_HOME", (home + "/elsewhere").c_str(), 1); },
       "no settings store " + home + "/elsewhere/registry.db (ZEV_HOME)"},
      {"a setting of the wrong type",
       [&] { ASSERT_TRUE(FReg->SetValue(kGlobalKey, RegValue::Dword("SmtpMailDropPath", 1))); },
       "SmtpMailDropPath"},
      {"no mail taken while MaxFileSize is 0",
       [&] { ASSERT_TRUE(FReg->SetValue(kGlobalKey, RegValue::Dword("MaxFileSize", 0))); },
       "MaxFileSize is 0: no mail is taken"},
      {"drop directory missing", [] { fs::remove_all(DropDir()); },
       "drop directory (SmtpMailDropPath c:\\drop): cannot create " + DropDir() + "/"},
      {"drop path names a file",
       [] {
         fs::remove_all(DropDir());
         test::WriteFile(DropDir(), "");
       },
       "Not a directory"},
  };
  for (const auto& c : cases) {
    c.Break();
    const auto run = RunDeliver({"a@x.test"}, "Subject: s\n\nbody\n");
    EXPECT_EQ(run.Code, EX_TEMPFAIL) << c.Name;
    EXPECT_NE(run.Err.find(c.Reason), std::string::npos) << c.Name << ": " << run.Err;
    // Put right again, a delivery goes through.
    setenv("ZEV_HOME", home.c_str(), 1);
    ASSERT_TRUE(FReg->SetValue(kGlobalKey, RegValue::String("SmtpMailDropPath", "c:\\drop")));
    ASSERT_TRUE(FReg->SetValue(kGlobalKey, RegValue::Dword("MaxFileSize", 1)));
    fs::remove_all(DropDir());
    EXPECT_FALSE(fs::exists(home + "/elsewhere")) << "a store or home was made";
    ClearDrop();
    EXPECT_EQ(RunDeliver({"a@x.test"}, "Subject: s\n\nbody\n").Code, EX_OK) << c.Name;
    ClearDrop();
  }
  bool given = false;
  const auto broken = test::RunDeliver(
      {"a@x.test"}, [&](char* buffer, size_t size) { return BrokenInput(given, buffer, size); });
  EXPECT_EQ(broken.Code, EX_TEMPFAIL);
  EXPECT_NE(broken.Err.find("cannot read the message from standard input: Input/output error"),
            std::string::npos)
      << broken.Err;
  EXPECT_TRUE(DropFiles().empty());  // neither the ".eml" nor its ".tmp"
}

// The power goes after each file operation in turn: a mail reported stored is
// whole after it, and whatever is there is whole.
TEST_F(ZevdeliverTest, ReportsStoredOnlyWhatSurvivesAPowerLoss) {
  const std::string expected = Head({"a@x.test"}) + "Subject: s\r\n\r\nbody\r\n";
  int64_t operations = 0;
  for (int64_t cut = 0; cut == 0 || cut <= operations; ++cut) {
    ClearDrop();
    test::FaultInjectionFileOps ops;
    if (cut > 0) ops.CutAfter(cut);
    const auto run = RunDeliver({"a@x.test"}, "Subject: s\n\nbody\n");
    if (cut == 0) operations = ops.Operations();
    ops.DropUnsyncedData();
    std::vector<std::string> mails;
    for (const auto& name : DropFiles()) {
      if (!name.ends_with(".eml")) continue;
      mails.push_back(name);
      EXPECT_EQ(test::ReadFile(DropDir() + "/" + name), expected) << "cut " << cut;
    }
    if (cut == 0 || cut >= operations) {
      EXPECT_EQ(run.Code, EX_OK) << "cut " << cut << ": " << run.Err;
    } else {
      EXPECT_EQ(run.Code, EX_TEMPFAIL) << "cut " << cut;
      EXPECT_NE(run.Err.find("Input/output error"), std::string::npos) << run.Err;
    }
    if (run.Code == EX_OK) {
      EXPECT_EQ(mails.size(), 1u) << "cut " << cut;
    }
  }
  EXPECT_EQ(operations, 6);  // create, write, flush, close, rename, flush the directory
}

TEST_F(ZevdeliverTest, FullOrReadOnlyDiskKeepsTheMailAtTheMailServer) {
  fs::remove_all(DropDir());
  test::SmallFileSystem drop(DropDir(), 1 << 20);
  if (!drop.Mounted()) GTEST_SKIP() << "no file system of its own: " << drop.Problem();
  ASSERT_TRUE(drop.Fill());
  auto run = RunDeliver({"a@x.test"}, "Subject: s\n\n" + std::string(900, 'x') + "\n");
  EXPECT_EQ(run.Code, EX_TEMPFAIL);
  EXPECT_NE(run.Err.find("No space left on device"), std::string::npos) << run.Err;
  EXPECT_EQ(DropFiles(), std::vector<std::string>{"filler"});
  drop.Free();
  ASSERT_TRUE(drop.SetReadOnly(true));
  run = RunDeliver({"a@x.test"}, "Subject: s\n\nbody\n");
  EXPECT_EQ(run.Code, EX_TEMPFAIL);
  EXPECT_NE(run.Err.find("Read-only file system"), std::string::npos) << run.Err;
  ASSERT_TRUE(drop.SetReadOnly(false));
  EXPECT_EQ(RunDeliver({"a@x.test"}, "Subject: s\n\nbody\n").Code, EX_OK);
}

// The program itself, killed while the message still comes in: its ".tmp" may
// stay (the worker never takes one and removes it at its next start), but no
// ".eml" ever appears.
TEST_F(ZevdeliverTest, AMessageCutOffByAKillNeverBecomesAMail) {
  const std::string program = std::string(ZEV_BIN_DIR) + "/zevdeliver";
  for (const int sig : {SIGTERM, SIGKILL}) {
    ClearDrop();
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("a@x.test"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    const std::string half = "Subject: half\n\nthe first half of the message\n";
    ASSERT_EQ(write(in[1], half.data(), half.size()), static_cast<ssize_t>(half.size()));
    // The ".tmp" is made before the message is read.
    EXPECT_TRUE(test::WaitUntil([] { return !DropFiles().empty(); }, 5s));
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(in[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    for (const auto& name : DropFiles()) EXPECT_TRUE(name.ends_with(".tmp")) << name;
  }
}

// The mail server dies half-way through the message: for zevdeliver its input just
// ends, as a whole message would. Its parent has gone, though, and a cut message
// is never renamed into place.
TEST_F(ZevdeliverTest, AMessageCutOffByTheMailServersDeathNeverBecomesAMail) {
  ClearDrop();
  // The test takes zevdeliver over when the shell that started it dies, to reap it.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string program = std::string(ZEV_BIN_DIR) + "/zevdeliver";
  // The shell starts zevdeliver and feeds it half a message; once zevdeliver reads
  // (its ".tmp" is there) the shell dies ($$ is the shell, also in the subshell).
  const std::string script = "{ printf 'Subject: half\\n\\nthe first half'; "
                             "until ls \"$1\"/*.tmp >/dev/null 2>&1; do sleep 0.01; done; "
                             "kill -9 $$; } | \"$0\" a@x.test";
  const std::string drop = DropDir();
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                  const_cast<char*>(script.c_str()), const_cast<char*>(program.c_str()),
                  const_cast<char*>(drop.c_str()), nullptr};
  pid_t shell = -1;
  ASSERT_EQ(posix_spawn(&shell, "/bin/sh", nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(shell, &status, 0), shell);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // zevdeliver and the feeding subshell are the test's children now.
  while (waitpid(-1, &status, 0) > 0) {
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  for (const auto& name : DropFiles()) EXPECT_TRUE(name.ends_with(".tmp")) << name;
}

}  // namespace
}  // namespace zev
