// zevEventLog: the traces a service leaves outside itself. Registration of the
// "zevcust" event log and the service's event source in the registry, reporting
// of events (through the platform's EventSink), the version stamp, and the
// watchdog heartbeat in the global key.
//
// Threads: the service thread only (the held watchdog key is not shared).
// Failures are results, never exceptions.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/EventSink.h"

namespace zev {

inline constexpr const char* kEventLogKey = "System\\CurrentControlSet\\Services\\EventLog\\zevcust";

// Creates the event log key with its six values unless it exists; an existing key
// is never changed. False only when an error was raised.
bool CreateEventLog(const std::string& primaryModule, const std::string& logFileName,
                    const std::string& messageFile, const std::string& eventLogKey);
// Creates or opens the source key below the event log key and (re)writes its four
// values. False only when an error was raised.
bool AddEventSource(const std::string& source, const std::string& messageFile,
                    const std::string& eventLogKey);
// Both registration steps of a service's start-up with the gateway's fixed names:
// the "zevcust" log ("Zevlink", "zevEvent.Evt") and then, only if that worked, the
// source. True when both worked.
bool RegisterEventLog(const std::string& source, const std::string& messageFile);
// Reports one event. Always true; the outcome of reporting is not checked.
bool WriteEvent(const std::string& source, const std::string& message, EventType type,
                uint32_t id, int category = 0);

// Writes the version text under the service name into the global key (which must
// exist). On failure logs "SaveVersion - error" and returns false.
bool SaveVersion();

// The attendant's ten queue sizes, in the order they are published.
using TQueueCounts = std::array<int32_t, 10>;

// Opens the global key (the attendant creates it when missing, the distributor
// does not) and writes 0 as the heartbeat. False on failure.
bool WatchdogOpen();
// Increments the heartbeat (a stored value above 10000 is followed by 1); the
// attendant also publishes the queue counts and reads ActConfigVersion. False when
// a step failed; the remaining steps are then skipped.
bool WatchdogTick();
// Releases the held key. Always true.
bool WatchdogClose();
// The queue counts the attendant publishes at its next tick.
void SetWatchdogQueueCounts(const TQueueCounts& counts);
// ActConfigVersion as read by the attendant's latest tick (0 when absent).
int32_t WatchdogConfigVersion();

}  // namespace zev
