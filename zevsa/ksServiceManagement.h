// ksServiceManagement: the attendant's hands on the other services of the gateway -
// whether one starts with the machine, its state, starting and stopping it, and
// killing the program of a service that no longer answers.
//
// The service control manager is the platform's ServiceManager. Starting and
// stopping ask it without waiting, then read the state again up to ten times, one
// wait hint apart, until the goal is seen. The managers report no wait hint of their
// own, so the hint is one second, the one the gateway's services announce. The wait
// is handed in, so a test polls without sleeping.
//
// Only the local machine is supported: a non-empty machine name reads as a state
// that cannot be read (-1) and makes start and stop fail.
//
// Threads: the attendant's service thread; SvcStart and SvcStop block it for up to
// ten wait hints. Failure: nothing raises; every failure is the result (false or -1).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/ServiceManager.h"

namespace zev {

class TServiceControl {
 public:
  using TWaitFunction = std::function<void(std::chrono::milliseconds)>;

  static constexpr std::chrono::milliseconds kWaitHint{1000};
  static constexpr int kMaxPolls = 10;

  // wait defaults to sleeping the calling thread.
  explicit TServiceControl(ServiceManager& manager, TWaitFunction wait = SleepFor);

  // True when the service is configured to start with the machine.
  bool SvcIsAutoStart(const std::string& service);
  // The ServiceState number of the service, or -1 (not installed, unreadable, or a
  // remote machine).
  int SvcGetState(const std::string& machine, const std::string& service);
  // Starts a stopped service and waits for it; true when it was seen running. A
  // service that is not stopped (running, or on its way somewhere) refuses the
  // start: false. Gives up as soon as the service reads stopped again.
  bool SvcStart(const std::string& machine, const std::string& service);
  // Stops the service and waits for it; true when it was seen stopped, so stopping
  // a stopped service succeeds.
  bool SvcStop(const std::string& machine, const std::string& service);
  // Ends the processes of the program `executable` ("ZEVdist.exe"). When the
  // directory (a configured path, BinPath) holds an executable "pskill", that tool
  // is started, in that directory, with the arguments `executable` and "-nobanner",
  // and not waited for: true when it could be started. Otherwise the built-in
  // killer signals the processes itself: true when at least one was signalled.
  bool SvcKillProcess(const std::string& directory, const std::string& executable);

  static void SleepFor(std::chrono::milliseconds duration);

 private:
  ServiceState ReadState(const std::string& service);

  ServiceManager& FManager;
  TWaitFunction FWait;
};

}  // namespace zev
