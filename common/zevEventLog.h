// zevEventLog: the traces a service leaves outside itself. Registration of the
// "zevcust" event log and the service's event source in the registry, reporting
// of events (through the platform's EventSink), the version stamp, and the
// watchdog heartbeat in the global key.
//
// Threads: the service thread only.
// Failures are results, never exceptions.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/EventSink.h"
#include "platform/Registry.h"

namespace zev {

inline constexpr const char* kEventLogKey = "System\\CurrentControlSet\\Services\\EventLog\\zevcust";

// Creates the event log key with its six values unless it exists; an existing key
// is never changed. False only when an error was raised. reg may be null (nothing
// is written, true).
bool CreateEventLog(Registry* reg, const std::string& primaryModule,
                    const std::string& logFileName, const std::string& messageFile,
                    const std::string& eventLogKey);
// Creates or opens the source key below the event log key and (re)writes its four
// values. False only when an error was raised.
bool AddEventSource(Registry* reg, const std::string& source, const std::string& messageFile,
                    const std::string& eventLogKey);
// Both registration steps of a service's start-up with the gateway's fixed names:
// the "zevcust" log ("Zevlink", "zevEvent.Evt") and then, only if that worked, the
// source. True when both worked.
bool RegisterEventLog(Registry* reg, const std::string& source, const std::string& messageFile);
// Reports one event through the installed event sink. Always true; the outcome of
// reporting is not checked.
bool WriteEvent(const std::string& source, const std::string& message, EventType type,
                uint32_t id, int category = 0);
// Writes version under the service name into the global key (which must exist).
// On failure logs "SaveVersion - error" and returns false.
bool SaveVersion(Registry* reg, const std::string& serviceName, const std::string& version);

// The attendant's ten queue sizes, in the order they are published.
using TQueueCounts = std::array<int32_t, 10>;

// How a program's watchdog behaves; each program hands in its own.
struct TWatchdogOptions {
  std::string ServiceName;        // the heartbeat value is ServiceName + "WD"
  bool CreateGlobalKey = false;   // the attendant creates a missing global key
  bool PublishQueues = false;     // the attendant publishes queue counts and reads
                                  // ActConfigVersion at each tick
};

// The heartbeat in the global key. Owned by the daemon object; service thread only.
class TWatchdog {
 public:
  TWatchdog(std::shared_ptr<Registry> reg, TWatchdogOptions options);
  // Opens the global key and writes 0 as the heartbeat. False on failure.
  bool Open();
  // Increments the heartbeat (a stored value above 10000 is followed by 1), then
  // publishes what the options ask for. False when a step failed; the remaining
  // steps are then skipped.
  bool Tick();
  // Releases the key. Always true.
  bool Close();
  // The queue counts published at the next tick.
  void SetQueueCounts(const TQueueCounts& counts) { FCounts = counts; }
  // ActConfigVersion as read by the latest tick (0 when absent).
  int32_t ConfigVersion() const { return FConfigVersion; }

 private:
  std::string HeartbeatName() const { return FOptions.ServiceName + "WD"; }

  const std::shared_ptr<Registry> FStore;
  const TWatchdogOptions FOptions;
  bool FOpen = false;  // from Open to Close
  TQueueCounts FCounts{};
  int32_t FConfigVersion = 0;
};

}  // namespace zev
