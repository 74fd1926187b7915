/*
 * Hosts a daemon as a systemd-style service. Run reads the options and either prints help or the
 * version, runs the settings check, installs or removes the unit, or runs the service in the
 * foreground. In the foreground, the main thread blocks the host signals and reads them through a
 * signalfd, while a worker thread runs Service::Execute. Signals become requests queued by Post
 * and marked on an eventfd. The service thread drains them with ProcessRequests and can sleep on
 * them with WaitForRequest. Failures set FExitCode, which RunForeground returns once the worker
 * has ended and written FEndedFd.
 */
#include "platform/ServiceHost.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <thread>

#include "platform/EventSink.h"
#include "platform/SystemdUnit.h"

namespace zev {
namespace {

// SIGHUP maps to reload and SIGUSR1/SIGUSR2 to reopening logs; SIGTERM and SIGINT reach OnSignal's
// default case, a stop.
sigset_t HostSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&set, sig);
  return set;
}

void PrintHelp(const Service& s) {
  std::cout << "Usage: " << s.ProgramName() << " [OPTION]\n"
            << s.Title() << " (service " << s.Name() << ")\n\n"
            << s.Description() << "\n\n"
            << "Runs in the foreground until SIGTERM or SIGINT; SIGHUP reads the settings\n"
               "again. Log lines go to the daily trace file, events to the journal (under\n"
               "systemd) or syslog, and to $ZEV_HOME/eventlog/zevcust.log.\n\n"
               "Options:\n"
               "  --check [--all | -n]    check the settings: those in force on stdout (-n,\n"
               "                          the default: those not at their defaults; --all:\n"
               "                          every one), problems on stderr; exit status 78\n"
               "                          when the service would refuse to start\n"
               "  --install [--silent]    write and enable a systemd unit for this program\n"
               "  --uninstall [--silent]  stop, disable and remove that unit\n"
               "  --help                  show this help and exit\n"
               "  --version               show the version and exit\n\n"
               "Environment:\n"
               "  ZEV_HOME            state root: registry.db, drives/, eventlog/\n"
               "                      (default /var/lib/zevlink)\n"
               "  ZEV_ANSI_CODEPAGE   code page of files for other programs "
               "(default WINDOWS-1252)\n"
               "  ZEV_SYSTEMD_UNIT_DIR  where --install writes the unit "
               "(default /etc/systemd/system)\n\n"
               "Settings live in the registry store; see zevreg --help.\n";
}

}  // namespace

void Service::Stop(ServiceHost& host) { host.Terminate(); }

// The default check finds nothing to report and ignores the flag.
int Service::Check(bool) { return 0; }

// Both eventfds are non-blocking; the start-up name from glibc is replaced by the service's own
// name in Run.
ServiceHost::ServiceHost() : FProgramName(program_invocation_short_name) {
  FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  FEndedFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ServiceHost::~ServiceHost() {
  if (FWakeFd >= 0) close(FWakeFd);
  if (FEndedFd >= 0) close(FEndedFd);
}

// Permission, path and address errors count as configuration faults: EACCES gives kExitConfig,
// while ENOMEM gives kExitFailure.
int StartExitCodeOf(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOTDIR:
    case ENOENT:
    case EEXIST:
    case ENAMETOOLONG:
    case ELOOP:
    case EADDRNOTAVAIL:
      return kExitConfig;
    default:
      return kExitFailure;
  }
}

bool SilenceStandardOutput() {
  // Flushes first so output already buffered still reaches the old stdout before it points at
  // /dev/null.
  std::fflush(stdout);
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = dup2(fd, STDOUT_FILENO) >= 0;
  close(fd);
  return ok;
}

int ServiceHost::Run(int argc, char** argv, Service& service) {
  FProgramName = service.ProgramName();
  bool install = false, uninstall = false, silent = false, check = false, all = false,
       nonDefaults = false;
  // --help and --version return as soon as they are seen, even if a later argument is unknown.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintHelp(service);
      return 0;
    } else if (arg == "--version") {
      std::cout << service.ProgramName() << " " << service.Version() << "\n";
      return 0;
    } else if (arg == "--install") {
      install = true;
    } else if (arg == "--uninstall") {
      uninstall = true;
    } else if (arg == "--silent") {
      silent = true;
    } else if (arg == "--check") {
      check = true;
    } else if (arg == "--all") {
      all = true;
    } else if (arg == "-n") {
      nonDefaults = true;
    } else {
      std::cerr << service.ProgramName() << ": unknown option '" << arg
                << "'\nTry '" << service.ProgramName() << " --help'.\n";
      return 2;
    }
  }
  // The check flags are valid only as --check, --check --all or --check -n. "--all" alone fails
  // because check is false, and "--check --silent" fails on silent.
  if ((all || nonDefaults || check) &&
      (!check || (all && nonDefaults) || install || uninstall || silent)) {
    std::cerr << service.ProgramName() << ": use --check alone, with --all or with -n\n";
    return 2;
  }
  // -n is the default view, so only all needs passing on.
  if (check) return service.Check(all);
  if (install && uninstall) {
    std::cerr << service.ProgramName() << ": --install and --uninstall exclude each other\n";
    return 2;
  }
  if (install || uninstall) {
    const Status s = install ? InstallSystemdUnit(service, silent)
                             : UninstallSystemdUnit(service, silent);
    if (!s) std::cerr << service.ProgramName() << ": " << s.message() << "\n";
    return s ? 0 : 1;
  }
  return RunForeground(service);
}

int ServiceHost::RunForeground(Service& service) {
  // Block the signals before the service thread starts so that it inherits the
  // mask and only the signalfd below ever sees them.
  const sigset_t set = HostSignals();
  // Blocked before the worker starts, so the worker inherits the mask and no signal is delivered
  // the usual way to either thread.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a console peer that hangs up must not end the daemon
  const int signals = signalfd(-1, &set, SFD_CLOEXEC);
  if (signals < 0 || FEndedFd < 0) {
    std::cerr << service.ProgramName() << ": cannot watch for signals: " << strerror(errno)
              << "\n";
    if (signals >= 0) close(signals);
    return kExitFailure;
  }

  // ServiceThread catches everything, so the end marker is written however Execute finished.
  std::thread worker([this, &service] {
    ServiceThread(service);
    const uint64_t one = 1;
    const ssize_t n = write(FEndedFd, &one, sizeof one);
    (void)n;
  });

  bool stopPosted = false;
  for (;;) {
    pollfd fds[2] = {{FEndedFd, POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;  // EINTR: nothing was read
    // The worker's end outranks any signal still pending; such signals are left unread.
    if (fds[0].revents != 0) break;
    signalfd_siginfo info{};
    // A short read carries no whole signal record and is skipped.
    if (read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    OnSignal(service, static_cast<int>(info.ssi_signo), stopPosted);
  }
  worker.join();
  close(signals);
  FNotify.Stopping();  // also a service that ended by itself
  // Stays at its starting value unless ReportFailure or StartFailed stored a code.
  return FExitCode.load();
}

void ServiceHost::OnSignal(Service& service, int sig, bool& stopPosted) {
  // Once a stop is on its way, nothing else is started.
  if (stopPosted) return;
  switch (sig) {
    case SIGHUP:
      // The reload runs later on the service thread, when it drains the queue, not here in the
      // signal loop.
      Post([this] {
        if (FControls.Reload) FControls.Reload();
      });
      return;
    case SIGUSR1:
    case SIGUSR2:
      Post([this] {
        if (FControls.ReopenLogs) FControls.ReopenLogs();
      });
      return;
    default:
      // One stop request is enough: a second signal (Ctrl-C reaches the whole
      // process group, and a supervisor may add its own) must not stop twice.
      stopPosted = true;
      std::cerr << service.ProgramName() << ": " << strsignal(sig) << ", stopping\n";
      FNotify.Stopping();
      // Capturing service by reference holds because RunForeground joins the worker before
      // returning.
      Post([this, &service] { service.Stop(*this); });
  }
}

void ServiceHost::ServiceThread(Service& service) {
  try {
    service.Execute(*this);
  } catch (const StartError& e) {
    // A start error carries its own exit code, for example kExitConfig for a settings fault.
    ReportFailure(service, e.what(), e.Failure().ExitCode);
  } catch (const std::exception& e) {
    ReportFailure(service, e.what(), kExitFailure);
  } catch (...) {
    ReportFailure(service, "unknown error", kExitFailure);
  }
}

// What the service manager does for a service whose execution failed: an error
// event under the service's name, and a failed exit.
void ServiceHost::ReportFailure(const Service& service, const std::string& what, int exitCode) {
  std::cerr << service.ProgramName() << ": service failed: " << what << "\n";
  FNotify.Status("Failed: " + what);
  CurrentEventSink().Report(service.Name(), EventType::Error, 0, 0,
                            "The " + service.Name() + " service terminated: " + what);
  // A later failure overwrites an earlier code.
  FExitCode = exitCode;
}

void ServiceHost::StartFailed(const StartFailure& failure) {
  std::cerr << FProgramName << ": " << failure.Text() << std::endl;
  FNotify.Status("Start failed: " + failure.Text());
  // Unlike ReportFailure, this sends no event to the event sink.
  FExitCode = failure.ExitCode;
}

// The wake signal is set and cleared under the lock, together with the queue, so
// an empty queue means a clear signal and a pass with nothing posted costs no
// system call.
void ServiceHost::Post(std::function<void()> request) {
  std::lock_guard lock(FMutex);
  FRequests.push_back(std::move(request));
  const uint64_t one = 1;
  // Each write adds one to the eventfd counter; a single read in ProcessRequests clears it however
  // many requests came.
  const ssize_t n = write(FWakeFd, &one, sizeof one);
  (void)n;
}

void ServiceHost::ProcessRequests() {
  std::deque<std::function<void()>> pending;
  {
    std::lock_guard lock(FMutex);
    // Nothing queued means the counter is already clear, so no read is needed.
    if (FRequests.empty()) return;
    // Requests run after the lock is released; one that posts again goes into the fresh queue and
    // sets the wake signal anew.
    pending.swap(FRequests);
    uint64_t count = 0;
    const ssize_t n = read(FWakeFd, &count, sizeof count);  // clear the wake signal
    (void)n;
  }
  for (auto& request : pending) request();
}

bool ServiceHost::WaitForRequest(std::chrono::milliseconds timeout) {
  pollfd p{FWakeFd, POLLIN, 0};
  // A negative timeout becomes 0, a poll that does not wait. A true result does not consume the
  // signal: ProcessRequests clears it.
  const int ms = static_cast<int>(timeout.count() < 0 ? 0 : timeout.count());
  return poll(&p, 1, ms) > 0;
}

}  // namespace zev
