// SystemdBus: the connection of SystemdServiceManager to systemd's manager over
// D-Bus (libsystemd's sd-bus). It opens the connection when a call needs it, again
// after it was lost; subscribes to the manager on each new connection and hands
// every JobRemoved signal to the handler given at construction; bounds every call
// (the opening too) by a short time-out; and dispatches what has arrived without
// ever waiting for more.
//
// Address: "" is the system bus (DBUS_SYSTEM_BUS_ADDRESS, or its usual socket),
// where the manager is the name org.freedesktop.systemd1. Any other value is a
// D-Bus address of the manager itself, a direct connection without a bus in
// between (systemd's own /run/systemd/private for root, or a test's stand-in).
//
// A manager that lets a call run into its time-out is left alone for a rest
// period: calls in it fail at once, so a hung manager costs the attendant's pass
// one time-out instead of one per service.
//
// Threads: one thread at a time (an sd-bus connection belongs to one thread).
// Failure: nothing raises; a call that cannot be made or fails returns false with
// the D-Bus error name when the manager gave one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct sd_bus;
struct sd_bus_message;

namespace zev {

struct SystemdBusOptions {
  std::string Address;  // "" = the system bus
  std::chrono::milliseconds CallTimeout{2000};
  std::chrono::milliseconds RestAfterTimeout{5000};
};

// ZEV_SYSTEMD_BUS from the environment as the address, the defaults otherwise.
SystemdBusOptions SystemdBusOptionsFromEnvironment();

struct SdBusMessageUnref {
  void operator()(sd_bus_message* m) const;
};
using SdBusMessage = std::unique_ptr<sd_bus_message, SdBusMessageUnref>;

class SystemdBus {
 public:
  // A JobRemoved signal: the job's object path, its unit and its result ("done",
  // "failed", "timeout", "canceled", ...).
  using JobRemovedHandler =
      std::function<void(const std::string& job, const std::string& unit, const std::string& result)>;

  SystemdBus(SystemdBusOptions options, JobRemovedHandler onJobRemoved);
  ~SystemdBus();
  SystemdBus(const SystemdBus&) = delete;
  SystemdBus& operator=(const SystemdBus&) = delete;

  // A method call to the manager's service on path, opening the connection when
  // there is none; nullptr when it cannot be opened (or the rest period runs).
  SdBusMessage NewCall(const std::string& path, const char* interface, const char* member);
  // Sends call and waits for its reply up to the time-out. False when it failed;
  // *errorName then holds the D-Bus error name, "" when none came back.
  bool Call(const SdBusMessage& call, SdBusMessage* reply, std::string* errorName = nullptr);
  // Dispatches the messages that have arrived (JobRemoved to the handler); never
  // waits. A connection found lost is closed.
  void ProcessPending();

  bool Connected() const { return FBus != nullptr; }
  // Counts the connections opened so far: a job requested on an earlier one may
  // have lost its JobRemoved with it.
  uint64_t Generation() const { return FGeneration; }

 private:
  bool Open();
  bool WaitUntilReady();
  bool Subscribe();
  void Close();
  void StartRest();

  SystemdBusOptions FOptions;
  JobRemovedHandler FOnJobRemoved;
  sd_bus* FBus = nullptr;
  uint64_t FGeneration = 0;
  std::chrono::steady_clock::time_point FRestUntil{};
};

}  // namespace zev
