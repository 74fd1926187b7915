// EventSink: where the services' events go instead of the Windows event log.
// Every event goes to syslog (ident = source name, facility LOG_DAEMON) and is
// appended as one line to $ZEV_HOME/eventlog/zevcust.log:
//   yyyy-mm-ddThh:nn:ss.zzz;SOURCE;TYPE;CATEGORY;ID;TEXT
// with TYPE "error", "warning" or "information" and TEXT escaped so that the line
// holds no line break. Each line is one write(2) on an O_APPEND descriptor, so the
// daemons may report at once. Thread-safe. Reporting never throws.
#pragma once

#include <cstdint>
#include <string>

namespace zev {

enum class EventType : int { Error = 1, Warning = 2, Information = 4 };

std::string EventTypeName(EventType type);

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Report(const std::string& source, EventType type, int category, uint32_t id,
                      const std::string& text) = 0;
};

// syslog plus the event file below the current $ZEV_HOME.
class SystemEventSink final : public EventSink {
 public:
  void Report(const std::string& source, EventType type, int category, uint32_t id,
              const std::string& text) override;
};

// The process-wide sink (SystemEventSink unless replaced by a test).
EventSink& CurrentEventSink();
void SetCurrentEventSink(EventSink* sink);
// The sink installed with SetCurrentEventSink, or nullptr for the system sink.
EventSink* CurrentEventSinkOverride();

// The event file's path below the current $ZEV_HOME.
std::string EventFilePath();
// The event line without its line end.
std::string FormatEventLine(const std::string& stamp, const std::string& source,
                            EventType type, int category, uint32_t id,
                            const std::string& text);

// One-line escaping shared by the event file and the service log: TAB -> "#09",
// LF -> "#10", CR -> "#13", "#" -> "###"; everything else unchanged.
std::string EscapeLineText(const std::string& text);

}  // namespace zev
