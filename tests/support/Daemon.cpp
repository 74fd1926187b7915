/*
 * Starts real programs from the build's bin directory as child processes, with stdout and stderr
 * merged into a temporary file. Wait polls waitpid without blocking. The destructor kills and
 * reaps a child that is still running, then deletes the output file. RunTool and SetSetting build
 * on Daemon to run a tool to its end. SpawnLogged instead looks the program up on PATH.
 */
#include "support/Daemon.h"

#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/TempHome.h"

extern char** environ;

namespace zev::test {
namespace {

pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& outputPath) {
  // ZEV_BIN_DIR is a build-time macro.
  const std::string path = std::string(ZEV_BIN_DIR) + "/" + program;
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Both stdout and stderr go to one file, so Output returns them interleaved.
    const int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // A test's attendant must never reach the host's own services: unless the
    // test names a service manager, it gets none.
    setenv("ZEV_SERVICE_MANAGER", "none", 0);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // Reached only when execv fails; _exit skips the parent's exit handlers, and Wait then reports
    // 127.
    _exit(127);
  }
  return pid;
}

std::string TempOutputPath() {
  // mkstemp creates the file so that the name is unique; the child reopens it with O_TRUNC.
  char tmpl[] = "/tmp/zevtest-out-XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd >= 0) close(fd);
  return tmpl;
}

}  // namespace

Daemon::Daemon(const std::string& program, std::vector<std::string> args)
    : FOutputPath(TempOutputPath()) {
  FPid = Spawn(program, args, FOutputPath);
}

Daemon::~Daemon() {
  if (FPid > 0) {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
  // The output file is removed, so Output is only useful before destruction.
  unlink(FOutputPath.c_str());
}

void Daemon::Signal(int sig) {
  if (FPid > 0) kill(FPid, sig);
}

std::optional<int> Daemon::Wait(std::chrono::milliseconds timeout) {
  if (FPid <= 0) return std::nullopt;
  int status = 0;
  // WNOHANG lets WaitUntil poll every 20 ms instead of blocking past the timeout.
  const bool ended = WaitUntil([&] { return waitpid(FPid, &status, WNOHANG) == FPid; }, timeout);
  if (!ended) return std::nullopt;
  // The child is reaped, so the destructor does not signal this pid again; a second Wait returns
  // nullopt.
  FPid = -1;
  // A death by signal becomes 128 plus the signal number: SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Daemon::Output() const { return ReadFile(FOutputPath); }

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int RunTool(const std::string& program, const std::vector<std::string>& args,
            std::string* output) {
  Daemon tool(program, args);
  const auto code = tool.Wait(std::chrono::seconds(30));
  // The output is read before the destructor unlinks the file; on a timeout the result is -1 and
  // the destructor kills the tool.
  if (output) *output = tool.Output();
  return code.value_or(-1);
}

::testing::AssertionResult SetSetting(const std::string& key, const std::string& name,
                                      const std::string& type, const std::string& data) {
  std::string out;
  const int rc = RunTool("zevreg", {"add", "HKLM\\SOFTWARE\\ZU-Dudazida\\" + key, "/v", name,
                                    "/t", type, "/d", data, "/f"},
                         &out);
  if (rc == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "zevreg add " << key << " " << name << ": " << out;
}

pid_t SpawnLogged(const std::vector<std::string>& argv, const std::string& outputPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Copies, because posix_spawnp takes non-const char pointers.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  // The parent's environment is passed as it is; unlike Spawn, no ZEV_SERVICE_MANAGER default is
  // added.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot run " + argv[0]);
  return pid;
}

}  // namespace zev::test
