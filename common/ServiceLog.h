// ServiceLog: each service's daily trace file in TracesPath, named by the service
// tag and the local date ("DIST20240131.log"). Every line is flushed at once, so
// the file can be followed live, and is echoed to the console daemon first.
//
// Line layout: "stamp;message" for the attendant, "stamp;elapsed;session;message"
// for the distributor, with the message escaped onto one line. The file is in the
// ANSI code page with CR LF line ends.
//
// Threads: one process-wide log. Calls are serialised internally, so a thread
// other than the service thread may write too. WriteLog never throws.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Clock.h"

namespace zev {

struct TGlobalConfig;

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

// Path of the day's file for a tag, below the configured TracesPath.
std::string LogFileName(const std::string& tag);
// Opens the day's file for appending (creating it). False on any error.
bool OpenLog();
void WriteLog(const std::string& message);
// WriteLog for diagnostic lines: written only while the Debug setting is on.
void WriteDebugLog(const std::string& message);
// Flushes and closes; closing a log that is not open does nothing. Always true.
bool CloseLog();

// The console to echo to; nullptr clears it.
void SetLogEcho(TLogEcho* echo);
// The distributor's timing fields (service thread).
TLogTiming& LogTiming();

// Formats t with a date-time pattern: dd, mm (minutes right after an hour token,
// else month), yyyy, yy, HH/hh, nn, ss, zzz; other characters are copied.
std::string FormatLogDateTime(const std::string& pattern, const LocalTime& t);
// The line prefix at t for the current service ("stamp" or "stamp;elapsed;session").
std::string LogLinePrefix(const TGlobalConfig& cfg, TimePoint t);

}  // namespace zev
