// Platform: the operating-system services a daemon is built on, handed to the
// daemon object once (as a test hands in a manual clock and a temporary store).
// The daemon passes them on to its parts and installs the clock and the event sink
// process-wide for the units that stamp and report (see common/ServiceContext.h).
#pragma once

#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/EventSink.h"
#include "platform/Registry.h"
#include "platform/ServiceHost.h"

namespace zev {

struct Platform {
  const Clock& Time;
  EventSink& Events;
  std::shared_ptr<Registry> Store;  // nullptr when the settings store cannot be opened
  std::string StoreProblem = {};    // why Store is nullptr, naming the store's file
  // How a start ends for that: kExitConfig for a store that cannot be read,
  // kExitFailure when its file system is full (a retry works once there is room).
  int StoreExitCode = kExitConfig;
};

// The real services of this machine: the system clock, the journal or syslog (as
// programName) with the event file,
// and the store of $ZEV_HOME. A store that cannot be opened is named on stderr with
// programName and leaves Store null, the reason in StoreProblem; the daemon then
// refuses to start: defaults standing in for settings it cannot read would run it
// as nobody configured it.
class SystemPlatform {
 public:
  explicit SystemPlatform(const std::string& programName);
  Platform Services() {
    return Platform{FClock, FEvents, FStore, FStoreProblem, FStoreExitCode};
  }

 private:
  SystemClock FClock;
  SystemEventSink FEvents;
  std::shared_ptr<Registry> FStore;
  std::string FStoreProblem;
  int FStoreExitCode = kExitConfig;
};

}  // namespace zev
