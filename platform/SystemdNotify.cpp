#include "platform/SystemdNotify.h"

#include <systemd/sd-daemon.h>
#include <time.h>

#include <algorithm>

namespace zev {
namespace {

void Send(const std::string& assignments) {
  // The result is not examined: a systemd that cannot be told is not the
  // daemon's failure.
  sd_notify(0, assignments.c_str());
}

uint64_t MonotonicMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

std::string NotifyStatusText(const std::string& text) {
  std::string line = text;
  std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return line;
}

SystemdNotifier::SystemdNotifier() {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    FInterval = std::chrono::microseconds(usec);
    FPingGap = std::min<std::chrono::steady_clock::duration>(FInterval / 4, std::chrono::seconds(1));
  }
}

void SystemdNotifier::Ready(const std::string& status) {
  Send("READY=1\nSTATUS=" + NotifyStatusText(status));
}

void SystemdNotifier::Reloading() {
  // systemd 253 and later want the moment of the reload with it; older ones
  // ignore the field.
  Send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(MonotonicMicroseconds()));
}

void SystemdNotifier::Stopping() { Send("STOPPING=1"); }

void SystemdNotifier::Status(const std::string& status) {
  Send("STATUS=" + NotifyStatusText(status));
}

void SystemdNotifier::KeepAlive() {
  if (FInterval.count() == 0) return;
  const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  int64_t last = FLastPing.load(std::memory_order_relaxed);
  if (last != 0 && now - last < FPingGap.count()) return;
  if (!FLastPing.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
  Send("WATCHDOG=1");
}

}  // namespace zev
