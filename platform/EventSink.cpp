/*
 * Reports events to the systemd journal when running under systemd, otherwise or on refusal to
 * syslog, and in every case also appends a semicolon-separated line to a log file under ZevHome.
 * Holds the process-wide sink switch with the system sink as fallback. Each thread has its own
 * event context, whose transaction tag journal entries carry. TScopedEventContext sets that
 * context and restores the previous one on exit.
 */
#include "platform/EventSink.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

SystemEventSink gSystemSink;
// Process-wide because any step may report an event; installed by the daemon
// object (or a test) through its service context.
std::atomic<EventSink*> gSink{nullptr};
// Thread-local, so one thread's transaction tag never appears on another thread's events.
thread_local TEventContext tContext;

// Every type other than Error and Warning is logged at info priority.
int SyslogPriority(EventType type) {
  switch (type) {
    case EventType::Error:
      return LOG_ERR;
    case EventType::Warning:
      return LOG_WARNING;
    default:
      return LOG_INFO;
  }
}

// One event with its fields; false when the journal did not take it.
bool SendToJournal(const std::string& identifier, const std::string& source, EventType type,
                   int category, uint32_t id, const std::string& text) {
  // SYSLOG_FACILITY takes the facility number, which is LOG_DAEMON without its three low priority
  // bits.
  std::vector<std::string> fields = {
      "MESSAGE=" + EscapeLineText(text),
      "PRIORITY=" + std::to_string(SyslogPriority(type)),
      "SYSLOG_IDENTIFIER=" + identifier,
      "SYSLOG_FACILITY=" + std::to_string(LOG_DAEMON >> 3),
      "ZEV_EVENT_ID=" + std::to_string(id),
      "ZEV_SOURCE=" + source,
      "ZEV_CATEGORY=" + std::to_string(category),
  };
  if (!tContext.Transaction.empty()) fields.push_back("ZEV_TRANSACTION=" + tContext.Transaction);
  std::vector<iovec> iov;
  // The iovecs point into the strings of fields, which must stay unchanged until sd_journal_sendv
  // returns.
  for (std::string& f : fields) iov.push_back({f.data(), f.size()});
  return sd_journal_sendv(iov.data(), static_cast<int>(iov.size())) >= 0;
}

void SendToSyslog(const std::string& identifier, EventType type, uint32_t id,
                  const std::string& text) {
  // openlog keeps a pointer to the ident, and syslog state is process-wide.
  static std::mutex syslogMutex;
  std::lock_guard lock(syslogMutex);
  // Opening and closing around each message under the mutex means syslog never keeps a pointer to
  // identifier's buffer past this call.
  openlog(identifier.c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
  syslog(SyslogPriority(type), "%u %s", id, EscapeLineText(text).c_str());
  closelog();
}

std::string IsoStamp(TimePoint t) {
  const LocalTime lt = ToLocalTime(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", lt.Year, lt.Month, lt.Day,
                lt.Hour, lt.Minute, lt.Second, lt.Millisecond);
  return buf;
}

}  // namespace

std::string EventTypeName(EventType type) {
  switch (type) {
    case EventType::Error:
      return "error";
    case EventType::Warning:
      return "warning";
    default:
      return "information";
  }
}

// Tab, LF and CR become #09, #10 and #13, and '#' becomes ###, so every escape starts with a
// doubled or numbered '#'. For example, "a#b\n" gives "a###b#10".
std::string EscapeLineText(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  // The runs between escapes go over whole: every log line comes through here.
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* code;
    switch (text[i]) {
      case '\t':
        code = "#09";
        break;
      case '\n':
        code = "#10";
        break;
      case '\r':
        code = "#13";
        break;
      case '#':
        code = "###";
        break;
      default:
        continue;
    }
    out.append(text, from, i - from);
    out.append(code, 3);
    from = i + 1;
  }
  // For text with nothing to escape, this single append copies it whole.
  out.append(text, from, std::string::npos);
  return out;
}

std::string EventFilePath() { return ZevHome() + "/eventlog/zevcust.log"; }

std::string FormatEventLine(const std::string& stamp, const std::string& source, EventType type,
                            int category, uint32_t id, const std::string& text) {
  // Produces stamp;source;type name;category;id;escaped text.
  return stamp + ";" + source + ";" + EventTypeName(type) + ";" + std::to_string(category) + ";" +
         std::to_string(id) + ";" + EscapeLineText(text);
}

bool EventsGoToJournal() {
  // systemd sets these variables in the environment of the services it starts.
  return std::getenv("JOURNAL_STREAM") != nullptr || std::getenv("INVOCATION_ID") != nullptr;
}

const TEventContext& CurrentEventContext() { return tContext; }

// std::exchange saves the context being replaced, so nested scopes restore their contexts in
// reverse order.
TScopedEventContext::TScopedEventContext(TEventContext context)
    : FPrevious(std::exchange(tContext, std::move(context))) {}

TScopedEventContext::~TScopedEventContext() { tContext = std::move(FPrevious); }

SystemEventSink::SystemEventSink(std::string identifier)
    : FIdentifier(identifier.empty() ? program_invocation_short_name : std::move(identifier)) {}

void SystemEventSink::Report(const std::string& source, EventType type, int category,
                             uint32_t id, const std::string& text) {
  // Now goes through CurrentClock, so an installed test clock also stamps the file lines.
  const std::string line =
      FormatEventLine(IsoStamp(Now()), source, type, category, id, text) + "\n";
  if (!EventsGoToJournal() || !SendToJournal(FIdentifier, source, type, category, id, text))
    SendToSyslog(FIdentifier, type, id, text);
  const std::string dir = ZevHome() + "/eventlog";
  // Called on every report, so a removed eventlog directory is created again.
  ForceDirectories(dir);
  // Opened for each line: a file that logrotate renamed is created anew by the
  // next event, and the renamed one is never written again once this closes.
  const int fd = open(EventFilePath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return;  // reporting never fails its caller
  // A failed or short write is ignored, as opening failures are.
  const ssize_t n = write(fd, line.data(), line.size());
  (void)n;
  close(fd);
}

EventSink& CurrentEventSink() {
  EventSink* s = gSink.load(std::memory_order_acquire);
  return s ? *s : gSystemSink;
}

EventSink* CurrentEventSinkOverride() { return gSink.load(std::memory_order_acquire); }

// The release store pairs with the acquire loads in CurrentEventSink and CurrentEventSinkOverride.
void SetCurrentEventSink(EventSink* sink) { gSink.store(sink, std::memory_order_release); }

}  // namespace zev
