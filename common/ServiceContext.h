// ServiceContext: what every unit of a daemon reaches without it being handed
// down - the clock behind Now(), the event sink behind WriteEvent and the log
// behind WriteLog. A daemon object installs its own for as long as it lives; a
// test installs one the same way. The previous context comes back when the scope
// ends, so scopes nest.
//
// Threads: install and remove on one thread while no other thread of the daemon
// runs (start-up and shut-down); the installed services themselves are safe to use
// from any thread.
#pragma once

#include "common/ServiceLog.h"
#include "platform/Clock.h"
#include "platform/EventSink.h"

namespace zev {

struct TServiceContext {
  const Clock* Time = nullptr;    // nullptr: the system clock
  EventSink* Events = nullptr;    // nullptr: syslog and the event file
  TServiceLog* Log = nullptr;     // nullptr: log calls do nothing
};

class TScopedServiceContext {
 public:
  explicit TScopedServiceContext(const TServiceContext& context)
      : FPrevious{CurrentClockOverride(), CurrentEventSinkOverride(), CurrentLog()} {
    Install(context);
  }
  ~TScopedServiceContext() { Install(FPrevious); }
  TScopedServiceContext(const TScopedServiceContext&) = delete;
  TScopedServiceContext& operator=(const TScopedServiceContext&) = delete;

 private:
  static void Install(const TServiceContext& c) {
    SetCurrentClock(c.Time);
    SetCurrentEventSink(c.Events);
    SetCurrentLog(c.Log);
  }
  const TServiceContext FPrevious;
};

}  // namespace zev
