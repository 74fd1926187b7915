/*
 * Implements ServiceManager for systemd units through SystemdBus. Each service name is checked and
 * turned into a unit name, and the path of its unit object is looked up once through LoadUnit and
 * cached. States come from a GetAll of the unit's properties, which IsAutoStart also keeps briefly
 * in FPrimed so that the GetState right after it needs no second call. Start and stop are queued
 * as jobs in replace mode and remembered in FJobs with their bus generation. JobRemoved signals,
 * drained before most calls, settle those jobs, and LookForLostJob asks directly about a job whose
 * signal may have gone with a lost connection.
 */
#include "platform/SystemdServiceManager.h"

#include <signal.h>
#include <systemd/sd-bus.h>

#include <string_view>
#include <utility>

#include "platform/Ascii.h"
#include "platform/ServiceHost.h"

namespace zev {
namespace {

constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";
constexpr const char* kServiceInterface = "org.freedesktop.systemd1.Service";
constexpr const char* kJobInterface = "org.freedesktop.systemd1.Job";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// IsAutoStart's read stands for the GetState right after it, not for a later one.
constexpr std::chrono::milliseconds kPrimedFor{500};

// A name systemd can only take as a unit name: no option, no path, nothing a
// terminal or a log line would split.
bool IsPlainServiceName(const std::string& service) {
  // A leading '-' is refused, and '/', blanks and DEL are refused anywhere, so "-x", "a b" or
  // "../x" all give false.
  if (service.empty() || service.front() == '-') return false;
  for (const char c : service) {
    if (c == '/' || IsBlankAscii(c) || c == '\x7f') return false;
  }
  return true;
}

ServiceState StateOf(const std::string& loadState, const std::string& activeState,
                     const std::string& subState) {
  // not-found wins over any active state. activating with SubState auto-restart means systemd is
  // waiting between restarts, which reads as Stopped; for example, loaded, activating and
  // auto-restart together give Stopped.
  if (loadState == "not-found") return ServiceState::Unknown;
  if (activeState == "active" || activeState == "reloading") return ServiceState::Running;
  if (activeState == "activating")
    return subState == "auto-restart" ? ServiceState::Stopped : ServiceState::StartPending;
  if (activeState == "deactivating") return ServiceState::StopPending;
  if (activeState == "inactive" || activeState == "failed") return ServiceState::Stopped;
  return ServiceState::Unknown;
}

// Reads the a{sv} of Properties.GetAll, taking the four texts wanted and skipping
// the rest, whatever their types.
bool ParseUnitProperties(sd_bus_message* reply, std::string* load, std::string* active,
                         std::string* sub, std::string* fileState) {
  // Any malformed entry gives false, and so does a wanted key whose variant is not a string, since
  // the read expects "s". Keys absent from the reply leave their targets untouched.
  if (sd_bus_message_enter_container(reply, 'a', "{sv}") <= 0) return false;
  for (;;) {
    const int entry = sd_bus_message_enter_container(reply, 'e', "sv");
    if (entry < 0) return false;
    if (entry == 0) break;
    const char* name = nullptr;
    if (sd_bus_message_read(reply, "s", &name) < 0) return false;
    const std::string_view key = name;
    std::string* target = key == "LoadState"       ? load
                          : key == "ActiveState"   ? active
                          : key == "SubState"      ? sub
                          : key == "UnitFileState" ? fileState
                                                   : nullptr;
    if (target) {
      const char* value = nullptr;
      if (sd_bus_message_read(reply, "v", "s", &value) < 0) return false;
      *target = value;
    } else if (sd_bus_message_skip(reply, "v") < 0) {
      return false;
    }
    if (sd_bus_message_exit_container(reply) < 0) return false;
  }
  return sd_bus_message_exit_container(reply) >= 0;
}

// These errors mean the unit or job object no longer exists, rather than that the call could not
// be made.
bool IsGoneObjectError(const std::string& errorName) {
  return errorName == "org.freedesktop.DBus.Error.UnknownObject" ||
         errorName == "org.freedesktop.DBus.Error.UnknownInterface" ||
         errorName == "org.freedesktop.systemd1.NoSuchJob";
}

}  // namespace

SystemdServiceManager::SystemdServiceManager()
    : SystemdServiceManager(SystemdBusOptionsFromEnvironment()) {}

// Jobs are matched by path, so the unit carried by the signal is not needed.
SystemdServiceManager::SystemdServiceManager(SystemdBusOptions options)
    : FBus(std::move(options), [this](const std::string& job, const std::string&,
                                      const std::string& result) { OnJobRemoved(job, result); }) {}

bool SystemdServiceManager::UnitPath(const std::string& unit, std::string& path) {
  const auto known = FUnitPaths.find(unit);
  if (known != FUnitPaths.end()) {
    path = known->second;
    return true;
  }
  // LoadUnit answers for a unit that does not exist too (LoadState not-found), so
  // the path is asked once; the object at it stays valid while the manager runs.
  const SdBusMessage call = FBus.NewCall(kManagerPath, kManagerInterface, "LoadUnit");
  SdBusMessage reply;
  const char* object = nullptr;
  if (!call || sd_bus_message_append(call.get(), "s", unit.c_str()) < 0 ||
      !FBus.Call(call, &reply) || sd_bus_message_read(reply.get(), "o", &object) < 0)
    return false;
  // The path text is copied into the cache before reply releases it.
  path = FUnitPaths[unit] = object;
  return true;
}

bool SystemdServiceManager::ReadUnit(const std::string& unit, TUnitProperties& p) {
  // Pending signals are dispatched first, so JobRemoved can update FJobs before this read.
  FBus.ProcessPending();
  std::string path;
  if (!UnitPath(unit, path)) return false;
  const SdBusMessage call = FBus.NewCall(path, kPropertiesInterface, "GetAll");
  SdBusMessage reply;
  std::string error;
  if (!call || sd_bus_message_append(call.get(), "s", kUnitInterface) < 0) return false;
  if (!FBus.Call(call, &reply, &error)) {
    // A vanished unit object drops its cached path so the next read asks LoadUnit again; other
    // failures keep the path.
    if (IsGoneObjectError(error)) FUnitPaths.erase(unit);
    return false;
  }
  // Parsed into a fresh object and moved into p only on success, so a half-read reply leaves p
  // unchanged.
  TUnitProperties read;
  if (!ParseUnitProperties(reply.get(), &read.LoadState, &read.ActiveState, &read.SubState,
                           &read.UnitFileState))
    return false;
  p = std::move(read);
  return true;
}

bool SystemdServiceManager::IsAutoStart(const std::string& service) {
  if (!IsPlainServiceName(service)) return false;
  const std::string unit = SystemdUnitName(service);
  TUnitProperties p;
  if (!ReadUnit(unit, p)) {
    // A failed read also drops any older primed entry, so GetState reads the unit anew rather than
    // using stale properties.
    FPrimed.erase(unit);
    return false;
  }
  FPrimed[unit] = {p, std::chrono::steady_clock::now()};
  // Only "enabled" counts; any other UnitFileState, including an empty one, gives false.
  return p.UnitFileState == "enabled";
}

ServiceState SystemdServiceManager::GetState(const std::string& service) {
  if (!IsPlainServiceName(service)) return ServiceState::Unknown;
  const std::string unit = SystemdUnitName(service);
  TUnitProperties p;
  const auto primed = FPrimed.find(unit);
  if (primed != FPrimed.end()) {
    // A primed entry is used at most once and is erased either way. For example, with a prime at
    // t, a GetState at t+300 ms uses it, while one at t+700 ms reads the unit again.
    const bool fresh = std::chrono::steady_clock::now() - primed->second.ReadAt < kPrimedFor;
    if (fresh) p = std::move(primed->second.Properties);
    FPrimed.erase(primed);
    if (fresh) return StateOf(p.LoadState, p.ActiveState, p.SubState);
  }
  if (!ReadUnit(unit, p)) return ServiceState::Unknown;
  return StateOf(p.LoadState, p.ActiveState, p.SubState);
}

// Asked only of a stopped unit, so a quiet pass costs nothing more: systemd keeps
// the main process's exit status and the unit's result until the next start, and
// a unit that exited 78 stays "failed" under RestartPreventExitStatus=78.
bool SystemdServiceManager::RefusedForSettings(const std::string& service) {
  if (!IsPlainServiceName(service)) return false;
  std::string path;
  if (!UnitPath(SystemdUnitName(service), path)) return false;
  // The reply owns what it holds: a text is copied out before the reply goes.
  const auto get = [&](const char* property, char type, std::string* text, int32_t* number) {
    const SdBusMessage call = FBus.NewCall(path, kPropertiesInterface, "Get");
    SdBusMessage reply;
    const char contents[2] = {type, '\0'};
    const char* read = nullptr;
    if (!call || sd_bus_message_append(call.get(), "ss", kServiceInterface, property) < 0 ||
        !FBus.Call(call, &reply) ||
        sd_bus_message_enter_container(reply.get(), 'v', contents) <= 0 ||
        sd_bus_message_read_basic(reply.get(), type, text ? static_cast<void*>(&read)
                                                          : static_cast<void*>(number)) <= 0)
      return false;
    if (text) *text = read ? read : "";
    return true;
  };
  std::string result;
  int32_t status = 0;
  // ExecMainStatus is asked for only when Result is exit-code, and the result is true only when
  // that status equals kExitConfig.
  return get("Result", 's', &result, nullptr) && result == "exit-code" &&
         get("ExecMainStatus", 'i', nullptr, &status) && status == kExitConfig;
}

bool SystemdServiceManager::RequestJob(const char* method, const std::string& service,
                                       ServiceState goal) {
  // The old job is forgotten before anything can fail, so a refused request leaves RequestOutcome
  // at None.
  FJobs.erase(service);
  if (!IsPlainServiceName(service)) return false;
  const std::string unit = SystemdUnitName(service);
  // The primed read would no longer match the unit once the job runs.
  FPrimed.erase(unit);
  FBus.ProcessPending();
  const SdBusMessage call = FBus.NewCall(kManagerPath, kManagerInterface, method);
  SdBusMessage reply;
  const char* job = nullptr;
  // "replace" lets the new job replace a conflicting queued one; for example, a start replaces a
  // pending stop.
  if (!call || sd_bus_message_append(call.get(), "ss", unit.c_str(), "replace") < 0 ||
      !FBus.Call(call, &reply) || sd_bus_message_read(reply.get(), "o", &job) < 0)
    return false;
  // The generation lets RequestOutcome notice when the connection that would carry this job's
  // JobRemoved has been replaced.
  FJobs[service] = {job, goal, FBus.Generation()};
  return true;
}

bool SystemdServiceManager::RequestStart(const std::string& service) {
  return RequestJob("StartUnit", service, ServiceState::Running);
}

bool SystemdServiceManager::RequestStop(const std::string& service) {
  return RequestJob("StopUnit", service, ServiceState::Stopped);
}

void SystemdServiceManager::OnJobRemoved(const std::string& job, const std::string& result) {
  // Matches by job path and settles only a still-Pending job. Any result other than "done" makes
  // it Failed.
  for (auto& [service, followed] : FJobs) {
    if (followed.Path != job || followed.Outcome != ServiceRequestOutcome::Pending) continue;
    followed.Outcome =
        result == "done" ? ServiceRequestOutcome::Done : ServiceRequestOutcome::Failed;
  }
}

ServiceRequestOutcome SystemdServiceManager::RequestOutcome(const std::string& service) {
  const auto found = FJobs.find(service);
  if (found == FJobs.end()) return ServiceRequestOutcome::None;
  TJob& job = found->second;
  // Dispatching first lets a JobRemoved that has already arrived settle the job before the
  // lost-job check.
  FBus.ProcessPending();
  // A pending job from a closed or earlier connection may have lost its signal, so it is looked up
  // directly.
  if (job.Outcome == ServiceRequestOutcome::Pending &&
      (!FBus.Connected() || job.Generation != FBus.Generation()))
    LookForLostJob(service, job);
  return job.Outcome;
}

void SystemdServiceManager::LookForLostJob(const std::string& service, TJob& job) {
  const SdBusMessage call = FBus.NewCall(job.Path, kPropertiesInterface, "Get");
  if (!call || sd_bus_message_append(call.get(), "ss", kJobInterface, "State") < 0) return;
  std::string error;
  if (FBus.Call(call, nullptr, &error)) {
    // Still queued or running: its JobRemoved comes on this connection.
    job.Generation = FBus.Generation();
    return;
  }
  if (!IsGoneObjectError(error)) return;  // no answer: look again next time
  // The job vanished without a signal being seen, so the unit's current state decides. For
  // example, a start whose unit now reads Running is Done, and one whose unit reads Stopped is
  // Failed.
  job.Outcome = GetState(service) == job.Goal ? ServiceRequestOutcome::Done
                                              : ServiceRequestOutcome::Failed;
}

bool SystemdServiceManager::Kill(const std::string& service) {
  if (!IsPlainServiceName(service)) return false;
  const std::string unit = SystemdUnitName(service);
  FPrimed.erase(unit);
  FBus.ProcessPending();
  const SdBusMessage call = FBus.NewCall(kManagerPath, kManagerInterface, "KillUnit");
  // KillUnit with "all" sends SIGKILL to every process of the unit, not only the main one. It
  // creates no job, so FJobs stays as it is.
  return call &&
         sd_bus_message_append(call.get(), "ssi", unit.c_str(), "all", static_cast<int32_t>(SIGKILL)) >=
             0 &&
         FBus.Call(call, nullptr);
}

}  // namespace zev
