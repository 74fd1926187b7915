// ServiceLog: each service's daily trace file in TracesPath, named by the service
// tag and the local date ("DIST20240131.log"). Every line is echoed to the console
// daemon first. A line reaches the file at once, or - when the daemon asked for
// batching - with the next Flush, which the daemon calls before the work its lines
// describe is committed (a mail's conversion begins, a batch is handed over, a mail
// is moved) and before its loop waits, so a mail costs one write and the file can
// still be followed live. Lines of another thread's unit of work (WriteNow) go out
// at once, behind the waiting ones.
//
// A batching log writes its waiting lines when the process dies of a fatal signal
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT): the lines wait in a buffer of fixed
// place whose filled length is published atomically, and the handler takes that
// length away for good and hands the bytes to write(2) - nothing else - on the
// log's descriptor, which keeps its number for the log's life. A line being added
// at that moment is lost; none is written twice. SIGKILL cannot be caught: what the
// daemon wrote before a commit is in the file, what came after may not be.
//
// The day's file is found again when the date or TracesPath changes, or when the
// file was removed or replaced under the log (looked at before each line, or once a
// second while batching).
//
// Line layout: "stamp;message" for the attendant, "stamp;elapsed;session;message"
// for the distributor, with the message escaped onto one line. The file is in the
// ANSI code page with CR LF line ends.
//
// Threads: calls are serialised internally, so a thread other than the service
// thread may write too; the timing fields (Timing) are the service thread's, and
// another thread's lines carry their own (TLogUnit). Writing never throws.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/zevGlobalConfig.h"

#include "platform/Clock.h"

namespace zev {

// Receives every log line (prefix ";" escaped message, no line end). The console
// daemon implements it.
class TLogEcho {
 public:
  virtual ~TLogEcho() = default;
  virtual void SendToAllClients(const std::string& line) = 0;
};

// The distributor's timing and unit-of-work fields of each line.
struct TLogTiming {
  int64_t GlobFreq = 0;       // counter ticks per second; 0 until start-up reads it
  int64_t GlobStartTime = 0;  // counter at the start of the current unit of work
  int64_t GlobEndTime = 0;    // counter at the latest WriteLog
  std::string SessionTransaction;
};

// A unit of work beside the service thread's (an SMTP session): the id and the
// counter at its start that its lines carry in the session and elapsed fields.
struct TLogUnit {
  std::string Id;
  int64_t StartTime = 0;  // PerformanceCounter() when the unit began
};

// The high-resolution counter and its frequency (steady clock, nanoseconds).
int64_t PerformanceCounter();
int64_t PerformanceFrequency();

// Formats t with a date-time pattern: dd, mm (minutes right after an hour token,
// else month), yyyy, yy, HH/hh, nn, ss, zzz; other characters are copied.
std::string FormatLogDateTime(const std::string& pattern, const LocalTime& t);

// What a program tells the shared log about itself.
struct TLogOptions {
  std::string Tag;          // file name prefix: "DIST", "SA"
  bool WithTiming = false;  // lines carry the elapsed time and session (the distributor)
};

class TServiceLog {
 public:
  // config: where TracesPath, Debug and the line format are read at each call.
  TServiceLog(TLogOptions options, TGlobalConfigSource config);
  ~TServiceLog();
  TServiceLog(const TServiceLog&) = delete;
  TServiceLog& operator=(const TServiceLog&) = delete;

  // Opens the day's file for appending (creating it). False on any error.
  bool Open();
  void Write(const std::string& message);
  // A line of unit, in the file when the call returns (not synced: a killed process
  // keeps it, a power loss may not), after the lines waiting for Flush. Any thread.
  void WriteNow(const TLogUnit& unit, const std::string& message);
  // Lines wait for Flush instead of going out one by one; while they wait, a fatal
  // signal writes them (see above).
  void SetBatched(bool batched);
  // Hands the waiting lines to the file.
  void Flush();
  // The fatal-signal handler's part: the waiting lines with write(2) and nothing
  // else; afterwards lines go out one by one. Async-signal-safe.
  void WriteWaitingOnFatalSignal() noexcept;
  // Flushes and closes; closing a log that is not open does nothing. Always true.
  bool Close();
  // The console to echo to; nullptr clears it.
  void SetEcho(TLogEcho* echo);
  // The distributor's timing fields (service thread).
  TLogTiming& Timing() { return FTiming; }
  bool DebugOn() const;
  // Path of the day's file below the configured TracesPath.
  std::string FileName() const;
  // The line prefix at t ("stamp" or "stamp;elapsed;session").
  std::string LinePrefix(const TGlobalConfig& cfg, const LocalTime& t);

  // Room for waiting lines; more makes a write first.
  static constexpr size_t kPendingCapacity = 64 * 1024;

 private:
  // A published length that says a fatal signal took the waiting lines.
  static constexpr size_t kTakenBySignal = ~size_t{0};

  std::string Prefix(const TGlobalConfig& cfg, const LocalTime& t, const std::string& elapsed,
                     const std::string& session) const;
  // Echoes the line and hands it to the file: waiting, or at once with the
  // waiting lines before it.
  void Emit(const std::string& line, const LocalTime& now, bool atOnce);
  bool OpenLocked();
  void CloseLocked();
  // True when the day or TracesPath is no longer the open file's (or none is open).
  bool FileMovedLocked(const LocalTime& now) const;
  // Opens the day's file anew when it is not open or was removed or replaced.
  void FollowFileLocked();
  // The same, at most once a second.
  void FollowFileNowAndThenLocked();
  // Adds bytes to the waiting lines (a write first when they would not fit).
  void AppendPendingLocked(const std::string& bytes);
  // Writes the waiting lines and then extra, in one call.
  void FlushLocked(const std::string& extra = {});

  const TLogOptions FOptions;
  const TGlobalConfigSource FConfig;
  std::mutex FMutex;
  // The open file; its number stays the same when the file is opened anew, so a
  // signal handler never writes to a descriptor that was closed and reused.
  std::atomic<int> FFd{-1};
  bool FFileOpen = false;  // FFd is the day's file (else: none, or an older one)
  std::string FFileName;   // the open file's path
  std::string FFileTraces; // the TracesPath it was found for
  int FFileDay = 0;        // yyyymmdd of the open file
  bool FBatched = false;
  // Batched lines waiting for Flush: FPending[0, FPendingSize). The buffer never
  // moves once made; the length is set under FMutex and taken by a fatal signal.
  std::unique_ptr<char[]> FPending;
  std::atomic<size_t> FPendingSize{0};
  std::chrono::steady_clock::time_point FLastFileCheck{};
  TLogEcho* FEcho = nullptr;
  TLogTiming FTiming;
};

// The log every unit of the process writes to. It is process-wide because nearly
// every step of both daemons logs, and passing a log through every call would add
// a parameter to most functions of the gateway. The daemon object installs its own
// (TScopedServiceContext); with none installed the calls below do nothing.
TServiceLog* CurrentLog();
void SetCurrentLog(TServiceLog* log);

// The calls the units make, on the current log.
bool OpenLog();
void WriteLog(const std::string& message);
// WriteLog for diagnostic lines: written only while the Debug setting is on.
void WriteDebugLog(const std::string& message);
// TServiceLog::WriteNow on the current log.
void WriteUnitLog(const TLogUnit& unit, const std::string& message);
bool CloseLog();

}  // namespace zev
