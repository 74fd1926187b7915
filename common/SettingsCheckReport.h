// SettingsCheckReport: the settings check (SettingsCheck) where the programs meet
// it: the output of "zevdist --check", "zevsa --check" and "zevreg check", a
// daemon's start, which an error finding refuses, and its reloads, at which the
// findings are written to the trace and as warning events.
//
// Threads: the service thread of a daemon, or the main thread of a command.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "common/SettingsCatalog.h"
#include "common/SettingsCheck.h"

namespace zev {

class ServiceHost;

// How a daemon reports on its settings.
struct TDaemonSettings {
  unsigned Programs;         // the daemon's program: kDistributorProgram, ...
  const char* ProgramName;   // "zevdist", before each line on stderr
  const char* Source;        // its event source
  uint32_t ErrorId;          // the id of its error events about its settings
  uint32_t WarningId;        // the id of its warning events about them
  const char* ProblemEvent;  // the error event that ends a refused start
};

// The settings in force on out (EffectiveSettings), then the findings on err, each
// as "<program>: error: Key\Name: cause". Returns 0 without an error finding,
// kExitConfig with one, kExitFailure when the store cannot be read (named on err).
int PrintSettingsCheck(Registry& reg, unsigned programs, bool all, const std::string& program,
                       std::ostream& out, std::ostream& err);
// The same on the store of $ZEV_HOME, with stdout and stderr.
int RunSettingsCheck(unsigned programs, bool all, const std::string& program);

// At a daemon's start, before it reads its settings: false when an error finding
// refuses the start. Each finding is then named on stderr and every error in an
// error event, followed by the daemon's ProblemEvent, and the host's exit code is
// kExitConfig. True for a store that cannot be read: the settings read names that.
bool SettingsAllowStart(ServiceHost& host, Registry* store, const TDaemonSettings& daemon);

// The findings while a daemon runs: each review (at start, after the settings were
// read, and at every reload) writes each finding that the previous review did not
// have as a trace line and a warning event, "Settings check: warning: ...". A
// finding that stays is reported once; one that goes and comes back, again.
class TSettingsReview {
 public:
  explicit TSettingsReview(const TDaemonSettings& daemon) : FDaemon(daemon) {}
  // Does nothing for a null store or one that cannot be read (the settings read
  // reports that).
  void Review(Registry* store);

 private:
  TDaemonSettings FDaemon;
  std::vector<TFinding> FReported;
};

}  // namespace zev
