#include "common/ServiceLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <atomic>

#include "common/ServiceLogFatal.h"
#include "common/ksLib2.h"
#include "platform/Ascii.h"
#include "platform/AnsiCodePage.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

std::atomic<TServiceLog*> gCurrentLog{nullptr};

std::string Pad(int value, int width) {
  std::string out;
  AppendZeroPadded(out, value, width);
  return out;
}

// True when path still names the file behind fd (not removed, not replaced).
bool StillTheFile(const std::string& path, int fd) {
  struct stat byName {}, open {};
  return stat(path.c_str(), &byName) == 0 && fstat(fd, &open) == 0 &&
         byName.st_ino == open.st_ino && byName.st_dev == open.st_dev;
}

// Writes every byte of the pieces, in one call unless the system takes less.
// False when the file refused.
bool WriteAll(int fd, iovec* pieces, int count) {
  while (count > 0) {
    const ssize_t n = ::writev(fd, pieces, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    size_t left = static_cast<size_t>(n);
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces, --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
  return true;
}

int DayNumber(const LocalTime& t) { return t.Year * 10000 + t.Month * 100 + t.Day; }

// Elapsed time from start to end, in units of 100 microseconds; "0" while the
// counter frequency is unknown or the result is not a number.
std::string Elapsed(int64_t start, int64_t end, int64_t frequency) {
  if (frequency == 0) return "0";
  const double v =
      static_cast<double>(end - start) * 10000.0 / static_cast<double>(frequency);
  if (!std::isfinite(v) || std::fabs(v) > 9e18) return "0";
  return std::to_string(static_cast<int64_t>(v));
}

// The message on one line, and no byte that would drive a terminal that follows
// the log (an operator's console or tail): every control character below 32 is
// written as "#" and its two-digit decimal number, like the line breaks. Every
// escape is "#" and two characters, so a reader can undo them; DEL stays as it is
// (terminals ignore it, and "#127" would read as form feed and "7"). "#" itself is
// "###", as in the event file (EscapeControlChars). Appended in one pass, runs
// between escapes whole: every line of the trace comes through here.
void AppendLogText(std::string& out, const std::string& message) {
  size_t from = 0;
  for (size_t i = 0; i < message.size(); ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    if (c >= 0x20 && c != '#') continue;
    out.append(message, from, i - from);
    out += '#';
    if (c == '#')
      out += "##";
    else
      AppendZeroPadded(out, c, 2);
    from = i + 1;
  }
  out.append(message, from, std::string::npos);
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

std::string TServiceLog::Prefix(const TGlobalConfig& cfg, const LocalTime& t, const std::string& elapsed,
                                const std::string& session) const {
  std::string prefix =
      cfg.UseLogFileFormat ? FormatLogDateTime(cfg.LogFileFormat, t) : LogStamp(t);
  if (FOptions.WithTiming) {
    prefix.reserve(prefix.size() + elapsed.size() + session.size() + 2);
    prefix += ';';
    prefix += elapsed;
    prefix += ';';
    prefix += session;
  }
  return prefix;
}

std::string TServiceLog::LinePrefix(const TGlobalConfig& cfg, const LocalTime& t) {
  if (!FOptions.WithTiming) return Prefix(cfg, t, {}, {});
  FTiming.GlobEndTime = PerformanceCounter();
  return Prefix(cfg, t, Elapsed(FTiming.GlobStartTime, FTiming.GlobEndTime, FTiming.GlobFreq),
                FTiming.SessionTransaction);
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
  const LocalTime now = ToLocalTime(Now());
  FFileTraces = FConfig()->TracesPath;
  FFileDay = DayNumber(now);
  FFileName = FileName();
  FFileOpen = false;
  const int fd = ::open(FFileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // The new file takes the old one's number: a fatal signal's handler may be
  // about to write to it.
  const int old = FFd.load();
  if (old < 0 || ::dup3(fd, old, O_CLOEXEC) < 0) {
    if (old >= 0) ::close(FFd.exchange(fd));
    else FFd.store(fd);
  } else {
    ::close(fd);
  }
  FFileOpen = true;
  return true;
}

void TServiceLog::CloseLocked() {
  FFileOpen = false;
  if (const int fd = FFd.exchange(-1); fd >= 0) ::close(fd);
}

bool TServiceLog::FileMovedLocked(const LocalTime& now) const {
  return !FFileOpen || DayNumber(now) != FFileDay || FConfig()->TracesPath != FFileTraces;
}

void TServiceLog::FollowFileLocked() {
  // Someone removed or rotated the file: start the day's file again.
  if (!FFileOpen || !StillTheFile(FFileName, FFd.load())) OpenLocked();
  FLastFileCheck = std::chrono::steady_clock::now();
}

void TServiceLog::FollowFileNowAndThenLocked() {
  // Lines come in bursts many times a second; once a second is soon enough to
  // notice that the file was removed or rotated.
  if (!FFileOpen || std::chrono::steady_clock::now() - FLastFileCheck >= std::chrono::seconds(1))
    FollowFileLocked();
}

void TServiceLog::SetBatched(bool batched) {
  std::lock_guard lock(FMutex);
  if (batched && !FPending) FPending = std::make_unique<char[]>(kPendingCapacity);
  if (!batched) FlushLocked();
  FBatched = batched;
  if (batched)
    WatchFatalSignals(this);
  else
    UnwatchFatalSignals(this);
}

void TServiceLog::Flush() {
  std::lock_guard lock(FMutex);
  FlushLocked();
}

void TServiceLog::FlushLocked(const std::string& extra) {
  // The waiting lines are claimed before they are written, so a fatal signal
  // meanwhile finds none to write a second time; new ones wait for the lock.
  size_t waiting = FPendingSize.load();
  if (waiting == kTakenBySignal || (waiting > 0 && !FPendingSize.compare_exchange_strong(waiting, 0)))
    waiting = 0;
  if (waiting == 0 && extra.empty()) return;
  try {
    if (FBatched)
      FollowFileNowAndThenLocked();
    else
      FollowFileLocked();
    if (!FFileOpen) return;  // the lines are missing from the file
    iovec pieces[2] = {{FPending.get(), waiting},
                       {const_cast<char*>(extra.data()), extra.size()}};
    WriteAll(FFd.load(), waiting > 0 ? pieces : pieces + 1, waiting > 0 ? 2 : 1);
  } catch (...) {
    // the lines are missing from the file
  }
}

void TServiceLog::AppendPendingLocked(const std::string& bytes) {
  size_t waiting = FPendingSize.load();
  if (waiting != kTakenBySignal && waiting + bytes.size() > kPendingCapacity) {
    FlushLocked();
    waiting = FPendingSize.load();
  }
  // Too long to wait, or the waiting lines were taken by a fatal signal: at once.
  if (waiting == kTakenBySignal || bytes.size() > kPendingCapacity) return FlushLocked(bytes);
  std::memcpy(FPending.get() + waiting, bytes.data(), bytes.size());
  // Published only now: up to the new length the bytes are whole.
  if (!FPendingSize.compare_exchange_strong(waiting, waiting + bytes.size())) FlushLocked(bytes);
}

void TServiceLog::WriteWaitingOnFatalSignal() noexcept {
  const size_t waiting = FPendingSize.exchange(kTakenBySignal);
  const int fd = FFd.load();
  if (waiting == kTakenBySignal || waiting == 0 || fd < 0) return;
  const char* p = FPending.get();
  for (size_t left = waiting; left > 0;) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

bool TServiceLog::Close() {
  std::lock_guard lock(FMutex);
  FlushLocked();
  UnwatchFatalSignals(this);
  CloseLocked();
  return true;
}

void TServiceLog::Emit(const std::string& line, const LocalTime& now, bool atOnce) {
  try {
    if (FEcho) FEcho->SendToAllClients(line);
  } catch (...) {
    return;  // a failing echo must not take the service down
  }
  try {
    if (FileMovedLocked(now)) {
      FlushLocked();  // the waiting lines belong to the file they were written for
      OpenLocked();
    }
    std::string bytes;
    bytes.reserve(line.size() + 2);
    AppendAnsi(bytes, line);
    bytes += "\r\n";
    if (atOnce)
      FlushLocked(bytes);
    else
      AppendPendingLocked(bytes);
  } catch (...) {
    // the line is missing from the file; the next call tries again
  }
}

void TServiceLog::Write(const std::string& message) {
  std::lock_guard lock(FMutex);
  const LocalTime now = ToLocalTime(Now());
  std::string line;
  try {
    line = LinePrefix(*FConfig(), now);
    line.reserve(line.size() + message.size() + 16);
    line += ';';
    AppendLogText(line, message);
  } catch (...) {
    return;
  }
  Emit(line, now, !FBatched);
}

void TServiceLog::WriteNow(const TLogUnit& unit, const std::string& message) {
  std::lock_guard lock(FMutex);
  const LocalTime now = ToLocalTime(Now());
  std::string line;
  try {
    const std::string elapsed =
        Elapsed(unit.StartTime, PerformanceCounter(), PerformanceFrequency());
    line = Prefix(*FConfig(), now, elapsed, unit.Id);
    line.reserve(line.size() + message.size() + 16);
    line += ';';
    AppendLogText(line, message);
  } catch (...) {
    return;
  }
  Emit(line, now, true);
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

void WriteUnitLog(const TLogUnit& unit, const std::string& message) {
  if (TServiceLog* log = CurrentLog()) log->WriteNow(unit, message);
}

bool CloseLog() {
  if (TServiceLog* log = CurrentLog()) log->Close();
  return true;
}

}  // namespace zev
