// ServiceHost: runs one service the way the service control manager ran it, as a
// foreground daemon (systemd Type=simple, or under supervisord).
//
// Threads: the main thread only handles the command line and signals; the service
// runs on a service thread of its own. SIGTERM and SIGINT become a stop request
// posted to that thread; the service's worker drains posted requests once per round
// with ProcessRequests(), so a stop takes effect between two rounds. Signal handling
// uses sigwait on the main thread, so no code runs in signal context.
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
#include <string>

namespace zev {

// Exit codes of a daemon run (sysexits): a start refused for its settings is
// kExitConfig, so the service manager does not start it again until they change;
// any other failure is kExitFailure and is retried.
constexpr int kExitFailure = 1;
constexpr int kExitConfig = 78;  // EX_CONFIG

class ServiceHost;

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

  bool Terminated() const { return FTerminated.load(); }
  // Ends the loop: the service asks for its own shutdown.
  void Terminate() { FTerminated.store(true); }
  void SetExitCode(int code) { FExitCode = code; }

 private:
  int RunForeground(Service& service);
  void ServiceThread(Service& service);
  void ReportFailure(const Service& service, const std::string& what);

  std::mutex FMutex;
  std::deque<std::function<void()>> FRequests;
  int FWakeFd = -1;
  std::atomic<bool> FTerminated{false};
  std::atomic<int> FExitCode{0};
};

// Points standard output at /dev/null. A daemon writes nothing there once it runs
// (its lines go to the log, errors to standard error); a library that prints on its
// own (libytnef, on containers a sender made) must not fill the journal with text a
// sender chose. False when /dev/null cannot be opened.
bool SilenceStandardOutput();

}  // namespace zev
