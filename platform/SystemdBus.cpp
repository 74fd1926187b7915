/*
 * Owns one sd-bus connection to systemd's manager, which NewCall opens lazily through Open. Open
 * connects, waits for authentication and subscribes to JobRemoved before counting a new
 * generation. Call sends one method call bounded by the configured time-out. A time-out anywhere
 * starts a rest period during which NewCall fails at once, and a connection found closed is
 * dropped so that the next NewCall reopens it. ProcessPending drains the messages that have
 * arrived, handing each JobRemoved through OnJobRemoved to the owner's handler.
 */
#include "platform/SystemdBus.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <utility>

namespace zev {
namespace {

constexpr const char* kManagerService = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";

using SteadyClock = std::chrono::steady_clock;

// Converts a duration to the microseconds sd-bus takes; anything that comes to zero or less, such
// as 400 ns or a deadline already passed, becomes 1 microsecond.
uint64_t Usec(SteadyClock::duration d) {
  const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return usec > 0 ? static_cast<uint64_t>(usec) : 1;  // 0 would mean sd-bus's default of 25 s
}

// What sd_bus_open_system would connect to.
std::string SystemBusAddress() {
  // An empty variable counts as unset.
  const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return env && *env ? env : "unix:path=/run/dbus/system_bus_socket";
}

// userdata: the SystemdBus's JobRemovedHandler.
int OnJobRemoved(sd_bus_message* m, void* handler, sd_bus_error*) {
  uint32_t id = 0;
  const char* job = nullptr;
  const char* unit = nullptr;
  const char* result = nullptr;
  // The signal's body is the job id, the job path, the unit and the result. A malformed one is
  // ignored, and returning 0 lets sd-bus go on with other matches.
  if (sd_bus_message_read(m, "uoss", &id, &job, &unit, &result) < 0) return 0;
  // No exception may unwind through sd-bus's C code, so the handler's exceptions are caught here.
  try {
    (*static_cast<SystemdBus::JobRemovedHandler*>(handler))(job, unit, result);
  } catch (const std::exception&) {
    // A job whose end could not be noted stays pending; its follower gives up in time.
  }
  return 0;
}

}  // namespace

void SdBusMessageUnref::operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }

SystemdBusOptions SystemdBusOptionsFromEnvironment() {
  SystemdBusOptions options;
  if (const char* address = std::getenv("ZEV_SYSTEMD_BUS")) options.Address = address;
  return options;
}

SystemdBus::SystemdBus(SystemdBusOptions options, JobRemovedHandler onJobRemoved)
    : FOptions(std::move(options)), FOnJobRemoved(std::move(onJobRemoved)) {}

SystemdBus::~SystemdBus() { Close(); }

bool SystemdBus::Open() {
  if (FBus) return true;
  if (SteadyClock::now() < FRestUntil) return false;
  // Only the system bus gets bus-client handling; a direct address talks to the manager peer to
  // peer.
  const bool systemBus = FOptions.Address.empty();
  const std::string address = systemBus ? SystemBusAddress() : FOptions.Address;
  if (sd_bus_new(&FBus) < 0) {
    FBus = nullptr;
    return false;
  }
  // The method call time-out also bounds what sd-bus sends by itself (Hello,
  // AddMatch); the authentication is bounded by WaitUntilReady.
  if (sd_bus_set_address(FBus, address.c_str()) < 0 || sd_bus_set_bus_client(FBus, systemBus) < 0 ||
      sd_bus_set_method_call_timeout(FBus, Usec(FOptions.CallTimeout)) < 0 ||
      sd_bus_start(FBus) < 0 || !WaitUntilReady() || !Subscribe()) {
    // Any failed step closes the half-built connection, so FBus is either ready and subscribed or
    // null.
    Close();
    return false;
  }
  // Counted only on success, so each subscribed connection gets a new number.
  ++FGeneration;
  return true;
}

bool SystemdBus::WaitUntilReady() {
  // Checks readiness, processes whatever has arrived, and only sleeps when nothing was processed.
  // For example, with a CallTimeout of 2000 ms and 1500 ms already spent, sd_bus_wait waits at
  // most 500 ms. Only the deadline starts the rest period; an error fails without one.
  const auto deadline = SteadyClock::now() + FOptions.CallTimeout;
  for (;;) {
    int r = sd_bus_is_ready(FBus);
    if (r != 0) return r > 0;
    r = sd_bus_process(FBus, nullptr);
    if (r < 0) return false;
    if (r > 0) continue;
    const auto now = SteadyClock::now();
    if (now >= deadline) {
      StartRest();
      return false;
    }
    if (sd_bus_wait(FBus, Usec(deadline - now)) < 0) return false;
  }
}

bool SystemdBus::Subscribe() {
  // On the bus only the manager may send these; a direct connection has no sender
  // names, and nobody but the manager at its other end.
  const char* sender = FOptions.Address.empty() ? kManagerService : nullptr;
  const int r = sd_bus_match_signal(FBus, nullptr, sender, kManagerPath, kManagerInterface,
                                    "JobRemoved", &OnJobRemoved, &FOnJobRemoved);
  if (r < 0) {
    // Only a time-out starts the rest period; any other error fails this open alone.
    if (r == -ETIMEDOUT) StartRest();
    return false;
  }
  // Without a subscriber the manager sends no signals at all.
  return Call(NewCall(kManagerPath, kManagerInterface, "Subscribe"), nullptr);
}

void SystemdBus::Close() {
  if (FBus) sd_bus_close_unref(FBus);
  FBus = nullptr;
}

void SystemdBus::StartRest() { FRestUntil = SteadyClock::now() + FOptions.RestAfterTimeout; }

SdBusMessage SystemdBus::NewCall(const std::string& path, const char* interface,
                                 const char* member) {
  // The rest check comes before Open, so even an already open connection makes no new calls while
  // the manager rests.
  if (SteadyClock::now() < FRestUntil || !Open()) return nullptr;
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(FBus, &m, kManagerService, path.c_str(), interface, member) <
      0)
    return nullptr;
  return SdBusMessage(m);
}

bool SystemdBus::Call(const SdBusMessage& call, SdBusMessage* reply, std::string* errorName) {
  // Cleared first, so a false return without a D-Bus error, for instance with no connection or no
  // call, leaves it empty.
  if (errorName) errorName->clear();
  if (!FBus || !call) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* answer = nullptr;
  const int r = sd_bus_call(FBus, call.get(), Usec(FOptions.CallTimeout), &error, &answer);
  if (errorName && r < 0 && error.name) *errorName = error.name;
  sd_bus_error_free(&error);
  // Owned at once, so the reply is released on every path, including failure.
  SdBusMessage owned(answer);
  if (r < 0) {
    if (r == -ETIMEDOUT) StartRest();
    // A failure that closed the connection drops it here, so the next NewCall opens a new one and
    // Generation moves on.
    if (sd_bus_is_open(FBus) <= 0) Close();
    return false;
  }
  if (reply) *reply = std::move(owned);
  return true;
}

void SystemdBus::ProcessPending() {
  if (!FBus) return;
  // Loops while sd_bus_process reports work done and stops once nothing is left, never waiting. An
  // error, or a connection no longer open, closes it.
  for (;;) {
    const int r = sd_bus_process(FBus, nullptr);
    if (r < 0) {
      Close();
      return;
    }
    if (r == 0) break;
  }
  if (sd_bus_is_open(FBus) <= 0) Close();
}

}  // namespace zev
