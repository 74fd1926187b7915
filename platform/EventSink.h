// EventSink: where the services' events go instead of the Windows event log.
// Every event is appended as one line to $ZEV_HOME/eventlog/zevcust.log:
//   yyyy-mm-ddThh:nn:ss.zzz;SOURCE;TYPE;CATEGORY;ID;TEXT
// with TYPE "error", "warning" or "information" and TEXT escaped so that the line
// holds no line break. Each line is one write(2) on a descriptor opened with
// O_APPEND for that line, so the daemons may report at once and a rotation of the
// file (logrotate) loses nothing and needs no signal.
// Under systemd (JOURNAL_STREAM or INVOCATION_ID set) each event also goes to the
// journal with fields of its own: MESSAGE, PRIORITY, SYSLOG_IDENTIFIER (the
// program: zevdist, zevsa), ZEV_EVENT_ID, ZEV_SOURCE (ZEVdist, ZEVsa),
// ZEV_CATEGORY and, for an event about a mail, ZEV_TRANSACTION. Elsewhere it goes
// to syslog (ident = the program, facility LOG_DAEMON), as "ID TEXT".
// Thread-safe. Reporting never throws.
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

// The journal or syslog, plus the event file below the current $ZEV_HOME.
class SystemEventSink final : public EventSink {
 public:
  // identifier: the program's name, as the journal and syslog show it; this
  // process's name when empty.
  explicit SystemEventSink(std::string identifier = "");
  void Report(const std::string& source, EventType type, int category, uint32_t id,
              const std::string& text) override;

 private:
  std::string FIdentifier;
};

// What the events written on this thread concern beyond their text, for the
// journal's fields: the transaction of the mail in hand ("" when none).
struct TEventContext {
  std::string Transaction;
};
const TEventContext& CurrentEventContext();

// Sets the calling thread's event context for its lifetime.
class TScopedEventContext {
 public:
  explicit TScopedEventContext(TEventContext context);
  ~TScopedEventContext();
  TScopedEventContext(const TScopedEventContext&) = delete;
  TScopedEventContext& operator=(const TScopedEventContext&) = delete;

 private:
  TEventContext FPrevious;
};

// True when the events go to the journal: systemd runs this process.
bool EventsGoToJournal();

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
