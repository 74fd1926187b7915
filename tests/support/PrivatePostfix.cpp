#include "support/PrivatePostfix.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/Daemon.h"
#include "support/DaemonProbe.h"
#include "support/TempHome.h"

namespace zev::test {
namespace {

namespace fs = std::filesystem;

// The services a relaying instance uses, none of them chrooted, so that they need
// nothing outside the instance's directories.
constexpr char kMasterCf[] = R"(pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
)";

// Nothing is delivered locally and nothing is looked up outside the instance; its
// host name is fixed, so it does not depend on how the machine names itself.
std::string MainCf(const std::string& dir) {
  return "compatibility_level = 3.6\n"
         "queue_directory = " + dir + "/queue\n"
         "data_directory = " + dir + "/data\n"
         "mail_owner = postfix\n"
         "setgid_group = postdrop\n"
         "myhostname = postfix.zevtest.invalid\n"
         "mydestination =\n"
         "inet_interfaces = 127.0.0.1\n"
         "inet_protocols = ipv4\n"
         "mynetworks = 127.0.0.0/8\n"
         "smtpd_relay_restrictions = permit_mynetworks, reject\n"
         "alias_maps =\n"
         "alias_database =\n"
         "local_recipient_maps =\n"
         "biff = no\n"
         "maillog_file = " + dir + "/maillog\n"
         "maillog_file_prefixes = " + dir + "\n";
}

// Postfix's commands live in /usr/sbin, which a test's PATH may lack.
std::string Command(const std::string& name) {
  const std::string sbin = "/usr/sbin/" + name;
  return ::access(sbin.c_str(), X_OK) == 0 ? sbin : name;
}

}  // namespace

std::string PrivatePostfix::Unavailable() {
  if (!ProgramInPath("postfix") && ::access("/usr/sbin/postfix", X_OK) != 0)
    return "postfix is not installed (scripts/install-deps installs it)";
  if (geteuid() != 0) return "a Postfix instance needs root: its master starts as root";
  if (!getpwnam("postfix")) return "there is no user postfix";
  if (!getgrnam("postdrop")) return "there is no group postdrop";
  return "";
}

std::string PrivatePostfix::MakeDir() {
  std::string dir = (fs::temp_directory_path() / "zevpostfix-XXXXXX").string();
  if (!mkdtemp(dir.data())) throw std::runtime_error("mkdtemp failed");
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  return dir;
}

PrivatePostfix::PrivatePostfix(const std::string& dir, const Settings& settings)
    : FDir(dir), FPort(FreeLoopbackPort()) {
  try {
    Start(settings);
  } catch (...) {
    Stop();
    throw;
  }
}

PrivatePostfix::~PrivatePostfix() { Stop(); }

void PrivatePostfix::Start(const Settings& settings) {
  for (const char* sub : {"etc", "queue", "data"}) fs::create_directories(FDir + "/" + sub);
  // The master checks that its data directory is the mail owner's.
  const passwd* owner = getpwnam("postfix");
  if (!owner || chown((FDir + "/data").c_str(), owner->pw_uid, owner->pw_gid) != 0)
    throw std::runtime_error("cannot give " + FDir + "/data to the postfix user");
  const std::string smtpd = "127.0.0.1:" + std::to_string(FPort) + " inet n - n - - smtpd\n";
  bool written = WriteFile(ConfigDir() + "/main.cf", MainCf(FDir) + settings.MainCf) &&
                 WriteFile(ConfigDir() + "/master.cf", smtpd + kMasterCf + settings.MasterCf);
  for (const auto& [name, content] : settings.Files)
    written = written && WriteFile(ConfigDir() + "/" + name, content);
  if (!written) throw std::runtime_error("cannot write the configuration in " + ConfigDir());
  // Checks the configuration, makes the queue's directories, and returns once the
  // master is up and listening.
  const ProcessResult started = RunProgram({Command("postfix"), "-c", ConfigDir(), "start"});
  FStarted = true;
  if (started.ExitCode != 0)
    throw std::runtime_error("postfix -c " + ConfigDir() + " start: " + started.Output +
                             "\nlog:\n" + Log());
}

void PrivatePostfix::Stop() noexcept {
  try {
    if (FStarted) {
      // Waits until the master has ended; it ends its daemons with it.
      const ProcessResult stopped = RunProgram({Command("postfix"), "-c", ConfigDir(), "stop"});
      if (stopped.ExitCode != 0) {
        const int pid = std::atoi(ReadFile(FDir + "/queue/pid/master.pid").c_str());
        if (pid > 1) kill(-pid, SIGKILL);  // the master leads its daemons' group
      }
      FStarted = false;
    }
    std::error_code ec;
    fs::remove_all(FDir, ec);
  } catch (...) {
    // Nothing more can be done for a test that is ending.
  }
}

ProcessResult PrivatePostfix::Flush() const {
  return RunProgram({Command("postqueue"), "-c", ConfigDir(), "-f"});
}

std::string PrivatePostfix::Log() const { return ReadFile(FDir + "/maillog"); }

bool PrivatePostfix::WaitForLog(const std::string& text, int timeoutMs) const {
  return WaitUntil([&] { return Log().find(text) != std::string::npos; },
                   std::chrono::milliseconds(timeoutMs));
}

}  // namespace zev::test
