// ServiceLog: each service's daily trace file in TracesPath, named by the service
// tag and the local date ("DIST20240131.log"). Every line is echoed to the console
// daemon first. A line reaches the file at once, or - when the daemon asked for
// batching - with the next Flush, which the daemon calls at the end of each pass
// of its loop (at least once a second), so one pass costs one write and the file
// can still be followed live.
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
// thread may write too. Writing never throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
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
  // Lines wait for Flush instead of going out one by one.
  void SetBatched(bool batched);
  // Hands the waiting lines to the file.
  void Flush();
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
  std::string LinePrefix(const TGlobalConfig& cfg, TimePoint t);

 private:
  bool OpenLocked();
  void CloseLocked();
  // True when the day or TracesPath is no longer the open file's (or none is open).
  bool FileMovedLocked(const LocalTime& now) const;
  // Opens the day's file anew when it is not open or was removed or replaced.
  void FollowFileLocked();
  void AppendLocked(const std::string& bytes);
  void FlushLocked();

  const TLogOptions FOptions;
  const TGlobalConfigSource FConfig;
  std::mutex FMutex;
  FILE* FFile = nullptr;
  std::string FFileName;   // the open file's path
  std::string FFileTraces; // the TracesPath it was found for
  int FFileDay = 0;        // yyyymmdd of the open file
  bool FBatched = false;
  std::string FPending;  // batched lines waiting for Flush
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
bool CloseLog();

}  // namespace zev
