// StorageGate: holds the worker back while the file system refuses job files
// (full, over quota, read-only). The mail whose job files were refused stays in
// the drop directory, and so do the ones behind it: until a trial file can be
// written where job files are written, the worker takes no mail. The trial is made
// about once a second, so a full disk costs one small write a second instead of
// a conversion with all its log lines in every pass; the log says once that the
// mail waits and once that it goes on.
//
// The same holds when a mail whose job files are written cannot leave the drop
// directory (deleted or archived) because the directory takes no changes: taken
// up again, it would be converted again in every pass, and its recipients would
// get it thousands of times. Until the removal works - retried about once a
// second - no mail is taken.
//
// A spell of waiting begins and ends with an event (4002 warning, 4003
// information) that names its cause, so the operator learns of it without the
// trace file.
//
// Threads: the service thread only. Times come from the process clock (Now()).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace zev {

class TStorageGate {
 public:
  // The size of the trial file: a job file is about five times the body text,
  // which the conversion cuts to maxBodyTextSize (12000 characters by default).
  static constexpr size_t kTrialSize = 64 * 1024;

  // The conversion found the file system refusing (it logged why; cause says it
  // in short). From now on mail waits; the first refusal of a spell is logged.
  void Refused(const std::string& cause);
  // True when mail may be taken: no refusal is pending, or a trial file could be
  // written in tmpDir, the configured folder of the job files in the making (then
  // logged, and the gate opens). While closed, a trial is made at most once a
  // second; between trials this returns false.
  bool MayTakeMail(const std::string& tmpDir);
  bool Closed() const { return FClosed || !FRemovals.empty(); }
  // A converted mail is still waiting to leave the drop directory.
  bool RemovalPending() const { return !FRemovals.empty(); }

  // A converted mail could not be removed from the drop directory; removal tries
  // again (true once the mail is gone from there). Until it succeeds, MayTakeMail
  // calls it about once a second instead of letting mail be taken. Logged once.
  // Several may wait; each is tried until it succeeds.
  void RemovalFailed(std::function<bool()> removal, const std::string& cause);

 private:
  bool TrialDue();
  // The events that begin and end a spell of waiting.
  void Stopped(const std::string& cause);
  void Resumed();
  bool RemovalsDone();

  bool FClosed = false;
  std::vector<std::function<bool()>> FRemovals;  // converted mails still there
  TimePoint FLastTrial{};
  std::string FCause;  // of the spell under way; "" while mail is taken
};

}  // namespace zev
