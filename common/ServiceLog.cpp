#include "common/ServiceLog.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <atomic>

#include "common/ksLib2.h"
#include "platform/AnsiCodePage.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

std::atomic<TServiceLog*> gCurrentLog{nullptr};

std::string Pad(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

// True when path still names the file behind f (not removed, not replaced).
bool StillTheFile(const std::string& path, FILE* f) {
  struct stat byName {}, open {};
  return stat(path.c_str(), &byName) == 0 && fstat(fileno(f), &open) == 0 &&
         byName.st_ino == open.st_ino && byName.st_dev == open.st_dev;
}

int DayNumber(const LocalTime& t) { return t.Year * 10000 + t.Month * 100 + t.Day; }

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

// The message on one line, and no byte that would drive a terminal that follows
// the log (an operator's console or tail): every control character below 32 is
// written as "#" and its two-digit decimal number, like the line breaks. Every
// escape is "#" and two characters, so a reader can undo them; DEL stays as it is
// (terminals ignore it, and "#127" would read as form feed and "7").
std::string LogText(const std::string& message) {
  std::string out = EscapeControlChars(message);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c >= 0x20) continue;
    const std::string code = "#" + Pad(c, 2);
    out.replace(i, 1, code);
    i += code.size() - 1;
  }
  return out;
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

TServiceLog::TServiceLog(TLogOptions options, TGlobalConfigSource config)
    : FOptions(std::move(options)), FConfig(std::move(config)) {}

TServiceLog::~TServiceLog() { Close(); }

std::string TServiceLog::LinePrefix(const TGlobalConfig& cfg, TimePoint t) {
  std::string prefix =
      cfg.UseLogFileFormat ? FormatLogDateTime(cfg.LogFileFormat, ToLocalTime(t)) : LogStamp(t);
  if (FOptions.WithTiming) prefix += ";" + Elapsed(FTiming) + ";" + FTiming.SessionTransaction;
  return prefix;
}

std::string TServiceLog::FileName() const {
  const LocalTime now = ToLocalTime(Now());
  return NativePath(FConfig()->TracesPath) + "/" + FOptions.Tag + Pad(now.Year, 4) +
         Pad(now.Month, 2) + Pad(now.Day, 2) + ".log";
}

bool TServiceLog::DebugOn() const { return FConfig()->Debug; }

bool TServiceLog::Open() {
  std::lock_guard lock(FMutex);
  return OpenLocked();
}

bool TServiceLog::OpenLocked() {
  CloseLocked();
  const LocalTime now = ToLocalTime(Now());
  FFileTraces = FConfig()->TracesPath;
  FFileDay = DayNumber(now);
  FFileName = FileName();
  FFile = std::fopen(FFileName.c_str(), "ab");
  return FFile != nullptr;
}

void TServiceLog::CloseLocked() {
  if (FFile) std::fclose(FFile);
  FFile = nullptr;
}

bool TServiceLog::FileMovedLocked(const LocalTime& now) const {
  return !FFile || DayNumber(now) != FFileDay || FConfig()->TracesPath != FFileTraces;
}

void TServiceLog::FollowFileLocked() {
  // Someone removed or rotated the file: start the day's file again.
  if (!FFile || !StillTheFile(FFileName, FFile)) OpenLocked();
}

void TServiceLog::AppendLocked(const std::string& bytes) {
  if (!FFile) return;
  std::fwrite(bytes.data(), 1, bytes.size(), FFile);
  std::fflush(FFile);
}

void TServiceLog::SetBatched(bool batched) {
  std::lock_guard lock(FMutex);
  FBatched = batched;
  if (!batched) FlushLocked();
}

void TServiceLog::Flush() {
  std::lock_guard lock(FMutex);
  FlushLocked();
}

void TServiceLog::FlushLocked() {
  if (FPending.empty()) return;
  try {
    // A batch comes every pass; once a second is soon enough to notice that the
    // file was removed or rotated.
    const auto now = std::chrono::steady_clock::now();
    if (!FFile || now - FLastFileCheck >= std::chrono::seconds(1)) {
      FollowFileLocked();
      FLastFileCheck = now;
    }
    AppendLocked(FPending);
  } catch (...) {
    // the lines are missing from the file
  }
  FPending.clear();
  // A pass that logged a huge text must not keep its buffer for the process's life.
  if (FPending.capacity() > 64 * 1024) FPending.shrink_to_fit();
}

bool TServiceLog::Close() {
  std::lock_guard lock(FMutex);
  FlushLocked();
  CloseLocked();
  return true;
}

void TServiceLog::Write(const std::string& message) {
  std::lock_guard lock(FMutex);
  std::string line;
  const TimePoint now = Now();
  try {
    line = LinePrefix(*FConfig(), now) + ";" + LogText(message);
    if (FEcho) FEcho->SendToAllClients(line);
  } catch (...) {
    return;  // a failing echo must not take the service down
  }
  try {
    if (FileMovedLocked(ToLocalTime(now))) {
      FlushLocked();  // the waiting lines belong to the file they were written for
      OpenLocked();
    }
    const std::string bytes = Utf8ToAnsi(line) + "\r\n";
    if (FBatched) {
      FPending += bytes;
      return;
    }
    FollowFileLocked();
    AppendLocked(bytes);
  } catch (...) {
    // the line is missing from the file; the next call tries again
  }
}

void TServiceLog::SetEcho(TLogEcho* echo) {
  std::lock_guard lock(FMutex);
  FEcho = echo;
}

TServiceLog* CurrentLog() { return gCurrentLog.load(std::memory_order_acquire); }

void SetCurrentLog(TServiceLog* log) { gCurrentLog.store(log, std::memory_order_release); }

bool OpenLog() {
  TServiceLog* log = CurrentLog();
  return log && log->Open();
}

void WriteLog(const std::string& message) {
  if (TServiceLog* log = CurrentLog()) log->Write(message);
}

void WriteDebugLog(const std::string& message) {
  TServiceLog* log = CurrentLog();
  if (log && log->DebugOn()) log->Write(message);
}

bool CloseLog() {
  if (TServiceLog* log = CurrentLog()) log->Close();
  return true;
}

}  // namespace zev
