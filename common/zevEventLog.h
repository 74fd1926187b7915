// zevEventLog: the traces a service leaves outside itself. Registration of the
// "zevcust" event log and the service's event source in the registry, reporting
// of events (through the platform's EventSink), the version stamp, and the
// watchdog heartbeat in the global key.
//
// Threads: the service thread only.
// Failures are results, never exceptions. A heartbeat that cannot be written is
// logged and reported as an event when it starts failing and again when it works
// again: a monitor that sees the heartbeat stand still must find out why.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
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
  std::string ServiceName;        // the heartbeat value is ServiceName + "WD"; also
                                  // the source of the watchdog's events
  bool CreateGlobalKey = false;   // the attendant creates a missing global key
  bool PublishQueues = false;     // the attendant publishes queue counts and reads
                                  // ActConfigVersion at each tick
  uint32_t FailedEventId = 0;     // the heartbeat cannot be written (a warning)
  uint32_t BackEventId = 0;       // it is written again (information)
};

// The heartbeat in the global key. Owned by the daemon object; service thread only.
class TWatchdog {
 public:
  TWatchdog(std::shared_ptr<Registry> reg, TWatchdogOptions options);
  // Opens the global key and writes 0 as the heartbeat. False on failure, with
  // the reason in OpenProblem().
  bool Open();
  const std::string& OpenProblem() const { return FOpenProblem; }
  // In one transaction: increments the heartbeat (a stored value above 10000 is
  // followed by 1) and writes the queue counts that changed since they were last
  // written, so an idle tick changes one value. Then reads ActConfigVersion when
  // the options ask for it. False when a step failed; a failed heartbeat writes
  // nothing, and the first failure and the first tick that works again are logged
  // with an event.
  bool Tick();
  // Releases the key. Always true.
  bool Close();
  // The queue counts published at the next tick.
  void SetQueueCounts(const TQueueCounts& counts) { FCounts = counts; }
  // ActConfigVersion as read by the latest tick (0 when absent).
  int32_t ConfigVersion() const { return FConfigVersion; }

 private:
  std::string HeartbeatName() const { return FOptions.ServiceName + "WD"; }
  // The heartbeat and the changed queue counts, in one transaction.
  Status Beat();
  // Logs a change between failing and working heartbeats.
  void ReportBeat(const Status& beat);

  const std::shared_ptr<Registry> FStore;
  const TWatchdogOptions FOptions;
  bool FOpen = false;  // from Open to Close
  TQueueCounts FCounts{};
  std::optional<TQueueCounts> FWritten;  // as last written; none after Open
  int32_t FConfigVersion = 0;
  bool FBeatFailing = false;
  std::string FOpenProblem;
};

}  // namespace zev
