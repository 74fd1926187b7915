// ServiceHost: runs one service the way the service control manager ran it, as a
// foreground daemon (systemd Type=notify, or under supervisord).
//
// Threads: the main thread only handles the command line and signals; the service
// runs on a service thread of its own. Signals become requests posted to that
// thread, which its worker drains once per round with ProcessRequests():
//   SIGTERM, SIGINT    a stop (one; a second signal is ignored)
//   SIGHUP             the settings read again now (ServiceControls::Reload)
//   SIGUSR1, SIGUSR2   "reopen logs" (ServiceControls::ReopenLogs)
// The main thread reads them from a signalfd, beside an eventfd the service
// thread sets when it ends, so no signal an operator may send is taken for that
// end, and no code runs in signal context.
//
// No exception escapes the service thread: one that reaches the host is reported
// (stderr and an error event under the service's name) and ends the run with exit
// code 1.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/SystemdNotify.h"

namespace zev {

// Exit codes of a daemon run (sysexits): a start refused for its settings is
// kExitConfig, so the service manager does not start it again until they change;
// any other failure is kExitFailure and is retried.
constexpr int kExitFailure = 1;
constexpr int kExitConfig = 78;  // EX_CONFIG

class ServiceHost;

// Why a daemon's start failed: the setting concerned ("" when none), the cause,
// and the exit code - kExitConfig when the settings must change first,
// kExitFailure when a retry may work (a full disk, a port another program holds).
struct StartFailure {
  std::string Setting;
  std::string Cause;
  int ExitCode = kExitFailure;
  // "Setting: cause", or the cause alone.
  std::string Text() const { return Setting.empty() ? Cause : Setting + ": " + Cause; }
};

// Thrown by a start step that cannot go on; the host reports it as the service's
// failure, with its exit code.
class StartError : public std::runtime_error {
 public:
  explicit StartError(StartFailure failure)
      : std::runtime_error(failure.Text()), FFailure(std::move(failure)) {}
  const StartFailure& Failure() const { return FFailure; }

 private:
  StartFailure FFailure;
};

// The exit code of a start that a system call refused with err: the value of a
// setting is to blame when it names what cannot be used (no access, a read-only
// or no folder, an address of no interface); anything else may pass.
int StartExitCodeOf(int err);

// The daemon object's answers to the operator's signals. Each runs on the service
// thread, inside ProcessRequests(); one left empty does nothing.
struct ServiceControls {
  std::function<void()> Reload;      // SIGHUP
  std::function<void()> ReopenLogs;  // SIGUSR1, SIGUSR2
};

class Service {
 public:
  virtual ~Service() = default;
  virtual std::string Name() const = 0;         // service name, e.g. "ZEVdist"
  virtual std::string Title() const = 0;        // application title
  virtual std::string ProgramName() const = 0;  // executable and unit name, e.g. "zevdist"
  virtual std::string Version() const = 0;
  // One paragraph for --help: what the service does and which settings it reads.
  virtual std::string Description() const = 0;
  // The worker: start-up, loop, clean-up. Runs on the service thread.
  virtual void Execute(ServiceHost& host) = 0;
  // A stop request from the system, run on the service thread inside
  // ProcessRequests(). The default ends the loop.
  virtual void Stop(ServiceHost& host);
  // --check: the settings in force on stdout (all of them with all, otherwise those
  // set to other than their defaults), problems on stderr. Returns the exit code:
  // 0, or kExitConfig when the service would refuse to start. The default has
  // nothing to check and returns 0.
  virtual int Check(bool all);
};

class ServiceHost {
 public:
  ServiceHost();
  ~ServiceHost();
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // Parses the command line and runs the service, installs or removes its unit, or
  // prints help or version. Returns the process exit code.
  int Run(int argc, char** argv, Service& service);

  // Posts a request for the service thread; any thread.
  void Post(std::function<void()> request);
  // Runs the requests posted so far, without waiting. Service thread only.
  void ProcessRequests();
  // Waits until a request is posted or the timeout passes; true when one is pending.
  bool WaitForRequest(std::chrono::milliseconds timeout);
  // A descriptor that is readable while a request is pending, for poll() together
  // with the worker's own descriptors.
  int WakeFd() const { return FWakeFd; }

  // Sets or (with none) clears the answers to the signals. Service thread only.
  void SetControls(ServiceControls controls) { FControls = std::move(controls); }
  // systemd's notifications: ready, reloading, status, the watchdog's keep-alive.
  SystemdNotifier& Notify() { return FNotify; }

  bool Terminated() const { return FTerminated.load(); }
  // Ends the loop: the service asks for its own shutdown.
  void Terminate() { FTerminated.store(true); }
  void SetExitCode(int code) { FExitCode = code; }
  // A start that failed: says why on standard error (the journal, under systemd)
  // and in systemd's status line, and sets the exit code. The service writes its
  // own trace line and event.
  void StartFailed(const StartFailure& failure);

 private:
  int RunForeground(Service& service);
  void ServiceThread(Service& service);
  // What a signal read by the main thread becomes; stopPosted: a stop is on its way.
  void OnSignal(Service& service, int sig, bool& stopPosted);
  void ReportFailure(const Service& service, const std::string& what, int exitCode);

  std::string FProgramName;  // for standard error; the service's, once Run has it
  std::mutex FMutex;
  std::deque<std::function<void()>> FRequests;
  int FWakeFd = -1;
  int FEndedFd = -1;  // set by the service thread when it returns
  ServiceControls FControls;
  SystemdNotifier FNotify;
  std::atomic<bool> FTerminated{false};
  std::atomic<int> FExitCode{0};
};

// Points standard output at /dev/null. A daemon writes nothing there once it runs
// (its lines go to the log, errors to standard error); a library that prints on its
// own (libytnef, on containers a sender made) must not fill the journal with text a
// sender chose. False when /dev/null cannot be opened.
bool SilenceStandardOutput();

}  // namespace zev
