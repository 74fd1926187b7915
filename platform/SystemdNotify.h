// SystemdNotify: what a daemon of Type=notify tells systemd about itself - ready,
// reloading, stopping, a status line - and the watchdog's keep-alive (sd_notify).
// Outside systemd (NOTIFY_SOCKET unset: a terminal, supervisord) each call does
// nothing, and the daemon behaves as before.
//
// Threads: any; each call is one datagram, and KeepAlive's pacing is atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace zev {

class SystemdNotifier {
 public:
  // Reads the watchdog's interval (WATCHDOG_USEC) once.
  SystemdNotifier();

  // READY=1 with the status line: the daemon serves.
  void Ready(const std::string& status);
  // RELOADING=1: settings are being read again; Ready() ends it.
  void Reloading();
  // STOPPING=1: the daemon winds down.
  void Stopping();
  // STATUS= alone, for `systemctl status`.
  void Status(const std::string& status);
  // WATCHDOG=1, at most once per quarter of the watchdog's interval (and at most
  // once a second), so a loop may call it in every round. Nothing when systemd
  // keeps no watchdog for the service.
  void KeepAlive();

  // The watchdog's interval; zero when there is none.
  std::chrono::microseconds WatchdogInterval() const { return FInterval; }

 private:
  std::chrono::microseconds FInterval{0};
  std::chrono::steady_clock::duration FPingGap{};
  std::atomic<int64_t> FLastPing{0};  // steady clock ticks
};

// The status line as one line: sd_notify separates its assignments by newlines.
std::string NotifyStatusText(const std::string& text);

}  // namespace zev
