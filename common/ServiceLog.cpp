#include "common/ServiceLog.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/ServiceIdentity.h"
#include "common/ksLib2.h"
#include "common/zevGlobalConfig.h"
#include "platform/AnsiCodePage.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

struct LogState {
  std::recursive_mutex Mutex;
  FILE* File = nullptr;
  TLogEcho* Echo = nullptr;
  TLogTiming Timing;
};

LogState& State() {
  static LogState state;
  return state;
}

std::string Pad(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Elapsed time since the unit of work began, in units of 100 microseconds; "0"
// while the counter frequency is unknown or the result is not a number.
std::string Elapsed(TLogTiming& t) {
  t.GlobEndTime = PerformanceCounter();
  if (t.GlobFreq == 0) return "0";
  const double v = static_cast<double>(t.GlobEndTime - t.GlobStartTime) * 10000.0 /
                   static_cast<double>(t.GlobFreq);
  if (!std::isfinite(v) || std::fabs(v) > 9e18) return "0";
  return std::to_string(static_cast<int64_t>(v));
}

}  // namespace

int64_t PerformanceCounter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t PerformanceFrequency() { return 1'000'000'000; }

std::string FormatLogDateTime(const std::string& pattern, const LocalTime& t) {
  std::string out;
  bool afterHour = false;
  size_t i = 0;
  auto at = [&](const char* token) { return pattern.compare(i, std::strlen(token), token) == 0; };
  while (i < pattern.size()) {
    if (at("yyyy")) {
      out += Pad(t.Year, 4), i += 4, afterHour = false;
    } else if (at("yy")) {
      out += Pad(t.Year % 100, 2), i += 2, afterHour = false;
    } else if (at("dd")) {
      out += Pad(t.Day, 2), i += 2, afterHour = false;
    } else if (at("mm")) {
      out += Pad(afterHour ? t.Minute : t.Month, 2), i += 2, afterHour = false;
    } else if (at("HH") || at("hh")) {
      out += Pad(t.Hour, 2), i += 2, afterHour = true;
    } else if (at("nn")) {
      out += Pad(t.Minute, 2), i += 2, afterHour = false;
    } else if (at("ss")) {
      out += Pad(t.Second, 2), i += 2, afterHour = false;
    } else if (at("zzz")) {
      out += Pad(t.Millisecond, 3), i += 3, afterHour = false;
    } else {
      out += pattern[i++];  // literals keep an hour token's claim on the next "mm"
    }
  }
  return out;
}

std::string LogLinePrefix(const TGlobalConfig& cfg, TimePoint t) {
  std::string prefix =
      cfg.UseLogFileFormat ? FormatLogDateTime(cfg.LogFileFormat, ToLocalTime(t)) : LogStamp(t);
  if (CurrentService().IsDistributor()) {
    TLogTiming& timing = State().Timing;
    prefix += ";" + Elapsed(timing) + ";" + timing.SessionTransaction;
  }
  return prefix;
}

std::string LogFileName(const std::string& tag) {
  const LocalTime now = ToLocalTime(Now());
  return NativePath(GlobalConfigSnapshot()->TracesPath) + "/" + tag + Pad(now.Year, 4) +
         Pad(now.Month, 2) + Pad(now.Day, 2) + ".log";
}

bool OpenLog() {
  LogState& s = State();
  std::lock_guard lock(s.Mutex);
  if (s.File) std::fclose(s.File);
  s.File = std::fopen(LogFileName(CurrentService().Tag).c_str(), "ab");
  return s.File != nullptr;
}

bool CloseLog() {
  LogState& s = State();
  std::lock_guard lock(s.Mutex);
  if (s.File) {
    std::fclose(s.File);
    s.File = nullptr;
  }
  return true;
}

void WriteLog(const std::string& message) {
  LogState& s = State();
  std::lock_guard lock(s.Mutex);
  std::string line;
  try {
    line = LogLinePrefix(*GlobalConfigSnapshot(), Now()) + ";" + EscapeControlChars(message);
    if (s.Echo) s.Echo->SendToAllClients(line);
  } catch (...) {
    return;  // a failing echo must not take the service down
  }
  try {
    if (!FileExists(LogFileName(CurrentService().Tag))) {
      CloseLog();
      OpenLog();
    }
    if (!s.File) return;
    const std::string bytes = Utf8ToAnsi(line) + "\r\n";
    std::fwrite(bytes.data(), 1, bytes.size(), s.File);
    std::fflush(s.File);
  } catch (...) {
    // the line is missing from the file; the next call tries again
  }
}

void WriteDebugLog(const std::string& message) {
  if (GlobalConfigSnapshot()->Debug) WriteLog(message);
}

void SetLogEcho(TLogEcho* echo) {
  std::lock_guard lock(State().Mutex);
  State().Echo = echo;
}

TLogTiming& LogTiming() { return State().Timing; }

}  // namespace zev
