#include "zevsa/AlertMail.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/ServiceLog.h"
#include "common/ksLib2.h"

extern char** environ;

namespace zev {

struct TAlertProgramLog {
  std::mutex Mutex;
  bool Open = true;

  // Never throws: the reader thread must go on to reap its program.
  void Write(const std::string& line) noexcept {
    try {
      std::lock_guard lock(Mutex);
      if (Open) WriteLog(line);
    } catch (...) {
    }
  }
  void Close() {
    std::lock_guard lock(Mutex);
    Open = false;
  }
};

namespace {

constexpr size_t kMaxOutputLine = 4096;

struct TSpawned {
  pid_t Pid = -1;
  int OutFd = -1;
};

// Cuts the program's output into log lines (without CR or LF; an endless line in
// pieces of kMaxOutputLine).
class TOutputLines {
 public:
  explicit TOutputLines(TAlertProgramLog& log) : FLog(log) {}
  void Add(const char* data, size_t n) noexcept {
    try {
      for (size_t i = 0; i < n; ++i) {
        if (data[i] == '\n') {
          Emit();
        } else {
          FLine += data[i];
          if (FLine.size() >= kMaxOutputLine) Emit();
        }
      }
    } catch (...) {
      FLine.clear();
    }
  }
  void Finish() noexcept {
    if (!FLine.empty()) Emit();
  }

 private:
  void Emit() noexcept {
    if (!FLine.empty() && FLine.back() == '\r') FLine.pop_back();
    try {
      FLog.Write("Alert program: " + FLine);
    } catch (...) {
    }
    FLine.clear();
  }
  TAlertProgramLog& FLog;
  std::string FLine;
};

// Reads what is there now; false at the end of the output or on an error.
bool ReadAvailable(int fd, TOutputLines& lines) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      lines.Add(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
}

// Waits for the program; true once it is gone (reaped here, or by someone else).
bool Reap(pid_t pid, int options, int& status) {
  pid_t r;
  do {
    r = waitpid(pid, &status, options);
  } while (r < 0 && errno == EINTR);
  return r == pid || (r < 0 && errno == ECHILD);
}

void LogEnd(int status, TAlertProgramLog& log) {
  if (WIFEXITED(status)) {
    log.Write("Alert program ended with exit code " + std::to_string(WEXITSTATUS(status)));
  } else if (WIFSIGNALED(status)) {
    log.Write("Alert program ended by signal " + std::to_string(WTERMSIG(status)));
  }
}

// The reader thread: logs the program's output and reaps the program as soon as it
// ends (a pidfd tells), even while something it left running still holds the pipe.
// Without a pidfd it reaps at the end of the output.
void WatchProgram(TSpawned child, TAlertProgramLog& log) noexcept {
  TOutputLines lines(log);
  fcntl(child.OutFd, F_SETFL, fcntl(child.OutFd, F_GETFL) | O_NONBLOCK);
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, child.Pid, 0));
  bool reaped = false;
  bool open = true;
  int status = 0;
  while (open) {
    pollfd fds[2] = {{child.OutFd, POLLIN, 0}, {reaped ? -1 : pidFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) open = ReadAvailable(child.OutFd, lines);
    if (fds[1].revents != 0 && Reap(child.Pid, WNOHANG, status)) {
      reaped = true;
      // All the program wrote itself is in the pipe by now: log it before its end.
      if (open) open = ReadAvailable(child.OutFd, lines);
      lines.Finish();
      LogEnd(status, log);
    }
  }
  close(child.OutFd);
  if (pidFd >= 0) close(pidFd);
  lines.Finish();
  if (!reaped && Reap(child.Pid, 0, status)) LogEnd(status, log);
}

// posix_spawn of "/bin/sh -c commandLine" with outFd as standard output and error,
// the default signal mask and dispositions (the service thread blocks and ignores
// some). Returns 0 or the error number.
int SpawnShell(const char* commandLine, int outFd, pid_t* pid) noexcept {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return ENOMEM;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return ENOMEM;
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, outFd, 2);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int sig :
       {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char sh[] = "sh";
  char dashC[] = "-c";
  char* argv[] = {sh, dashC, const_cast<char*>(commandLine), nullptr};
  const int rc = posix_spawn(pid, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace

TAlertMail::TAlertMail() : FProgramLog(std::make_shared<TAlertProgramLog>()) {}

TAlertMail::~TAlertMail() { FProgramLog->Close(); }

void TAlertMail::SendAlert(const std::string& text, const TGlobalConfig& global,
                           const TAttendantConfig& attendant) {
  try {
    if (text == FLastAlert) {
      WriteLog("Timeout for resend same message");
      return;
    }
    FLastAlert = text;
    FSender.Enqueue(
        {global, attendant.MailAlertTo, ComputerName() + ": ZEV System Information", text});
    if (!attendant.AlertFileName.empty()) StartAlertProgram(attendant.AlertFileName);
  } catch (const std::exception& e) {
    WriteLog(std::string("SendAlert: ") + e.what());
  } catch (...) {
    WriteLog("SendAlert: unknown error");
  }
}

// The reader thread exists before the program does, so every program started has
// someone to reap it; the thread learns the program through the promise.
void TAlertMail::StartAlertProgram(const std::string& commandLine) {
  WriteDebugLog("Start alert program: " + commandLine);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    WriteLog(std::string("Cannot start alert program: ") + std::strerror(errno));
    return;
  }
  std::promise<TSpawned> handOff;
  std::thread reader;
  try {
    reader = std::thread([spawned = handOff.get_future(), log = FProgramLog]() mutable {
      try {
        const TSpawned child = spawned.get();
        if (child.Pid > 0) WatchProgram(child, *log);
      } catch (...) {
        // Nothing leaves the thread.
      }
    });
  } catch (const std::system_error& e) {
    close(fds[0]);
    close(fds[1]);
    WriteLog(std::string("Cannot start alert program: ") + e.what());
    return;
  }
  pid_t pid = -1;
  const int rc = SpawnShell(commandLine.c_str(), fds[1], &pid);
  close(fds[1]);
  handOff.set_value(rc == 0 ? TSpawned{pid, fds[0]} : TSpawned{});
  reader.detach();
  if (rc != 0) {
    close(fds[0]);
    WriteLog("Cannot start alert program: " + std::string(std::strerror(rc)));
  }
}

}  // namespace zev
