/*
 * Plays systemd's manager over sd-bus in server mode, on a private UNIX socket served by a thread
 * of its own. Calls from the test share units, jobs, the call log and counters under FMutex. Work
 * that touches connections is queued with RunOnServer, run by the server thread between polls and
 * waited for, so only the server thread ever uses FConnections. Each accepted socket becomes a
 * Connection whose bus filter hands every message to Answer, which records a line and dispatches
 * to the manager or properties handlers. Job requests add entries to FJobs. EndJobs removes them,
 * sets the unit's new state and emits JobRemoved.
 */
#include "support/SystemdStandIn.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace zev::test {
namespace {

constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kUnitPrefix = "/org/freedesktop/systemd1/unit";
constexpr std::string_view kJobPrefix = "/org/freedesktop/systemd1/job/";

// Job 7 lives at /org/freedesktop/systemd1/job/7; AnswerProperties parses the number back out of
// such a path.
std::string JobPath(uint32_t id) { return std::string(kJobPrefix) + std::to_string(id); }

std::string UnitPath(const std::string& unit) {
  char* path = nullptr;
  // sd_bus_path_encode escapes characters an object path may not hold, such as '.' or '-' in a
  // unit name; the result is "" on failure.
  if (sd_bus_path_encode(kUnitPrefix, unit.c_str(), &path) < 0) return "";
  std::string result = path;
  free(path);
  return result;
}

// The unit a unit object path names, "" when it names none.
std::string UnitOfPath(const char* path) {
  char* unit = nullptr;
  // A result of 0 means the path lacks the unit prefix and a negative one means an error; both
  // give "".
  if (sd_bus_path_decode(path, kUnitPrefix, &unit) <= 0) return "";
  std::string result = unit;
  free(unit);
  return result;
}

// What GetUnit returns for a name never passed to SetUnit; only LoadState and UnitFileState differ
// from Unit's defaults.
SystemdStandIn::Unit NotFound() {
  SystemdStandIn::Unit unit;
  unit.LoadState = "not-found";
  unit.UnitFileState = "";
  return unit;
}

int ReplyError(sd_bus_message* m, const char* name, const std::string& text) {
  sd_bus_reply_method_errorf(m, name, "%s", text.c_str());
  return 1;
}

int OnMessage(sd_bus_message* m, void* connection, sd_bus_error*) {
  auto* c = static_cast<SystemdStandIn::Connection*>(connection);
  // The userdata is the Connection registered in Accept. It is held by a unique_ptr, so its
  // address stays fixed while FConnections grows.
  return c->Owner->Answer(m, *c);
}

}  // namespace

SystemdStandIn::SystemdStandIn() {
  char dir[] = "/tmp/zev-systemd-XXXXXX";
  if (!mkdtemp(dir)) {
    ADD_FAILURE() << "SystemdStandIn: no directory: " << std::strerror(errno);
    // Returning without a thread leaves FThread unjoinable; RunOnServer then does nothing and the
    // destructor skips the join.
    return;
  }
  FDirectory = dir;
  FSocketPath = FDirectory + "/manager";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, FSocketPath.c_str(), sizeof address.sun_path - 1);
  FListenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FListenFd < 0 || FWakeFd < 0 ||
      bind(FListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(FListenFd, 16) != 0) {
    ADD_FAILURE() << "SystemdStandIn: no socket: " << std::strerror(errno);
    return;
  }
  FThread = std::thread([this] { Serve(); });
}

SystemdStandIn::~SystemdStandIn() {
  {
    std::lock_guard lock(FMutex);
    FStop = true;
  }
  // FStop is set under the lock first, so Serve sees it at the top of its loop, woken either by
  // this write or by its 100 ms poll.
  if (FWakeFd >= 0) eventfd_write(FWakeFd, 1);
  if (FThread.joinable()) FThread.join();
  if (FListenFd >= 0) close(FListenFd);
  if (FWakeFd >= 0) close(FWakeFd);
  if (!FSocketPath.empty()) unlink(FSocketPath.c_str());
  if (!FDirectory.empty()) rmdir(FDirectory.c_str());
}

void SystemdStandIn::SetUnit(const std::string& name, const Unit& unit) {
  std::lock_guard lock(FMutex);
  FUnits[name] = unit;
}

SystemdStandIn::Unit SystemdStandIn::GetUnit(const std::string& name) const {
  std::lock_guard lock(FMutex);
  const auto it = FUnits.find(name);
  return it == FUnits.end() ? NotFound() : it->second;
}

std::vector<std::string> SystemdStandIn::Calls() const {
  std::lock_guard lock(FMutex);
  return FCalls;
}

void SystemdStandIn::ClearCalls() {
  std::lock_guard lock(FMutex);
  FCalls.clear();
}

int SystemdStandIn::Accepted() const {
  std::lock_guard lock(FMutex);
  return FAccepted;
}

void SystemdStandIn::Record(const std::string& line) {
  std::lock_guard lock(FMutex);
  FCalls.push_back(line);
}

void SystemdStandIn::FinishJob(const std::string& unit, const std::string& result) {
  RunOnServer([this, unit, result] { EndJobs(unit, result, true, true); });
}

void SystemdStandIn::ForgetJobs(const std::string& unit, const std::string& result) {
  RunOnServer([this, unit, result] { EndJobs(unit, result, false, false); });
}

void SystemdStandIn::Freeze() {
  RunOnServer([this] {
    std::lock_guard lock(FMutex);
    FFrozen = true;
  });
}

void SystemdStandIn::Thaw() {
  RunOnServer([this] {
    std::lock_guard lock(FMutex);
    FFrozen = false;
  });
}

void SystemdStandIn::DropConnections() {
  RunOnServer([this] {
    for (auto& c : FConnections) sd_bus_close_unref(c->Bus);
    FConnections.clear();
  });
}

void SystemdStandIn::RunOnServer(std::function<void()> task) {
  if (!FThread.joinable()) return;
  std::unique_lock lock(FMutex);
  FTasks.push_back(std::move(task));
  // The value FTasksRun reaches once this task has run: with 3 run and 2 queued, counting this
  // one, wanted is 5. This must not be called from the server thread, which would wait on its own
  // task.
  const uint64_t wanted = FTasksRun + FTasks.size();
  eventfd_write(FWakeFd, 1);
  FTaskDone.wait(lock, [&] { return FTasksRun >= wanted; });
}

void SystemdStandIn::RunTasks() {
  // Tasks run outside the lock because Freeze, Thaw and EndJobs take FMutex themselves.
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard lock(FMutex);
    tasks.swap(FTasks);
  }
  for (auto& task : tasks) task();
  std::lock_guard lock(FMutex);
  // Counting only after every task has run wakes each RunOnServer caller once its task and all
  // earlier ones are done.
  FTasksRun += tasks.size();
  FTaskDone.notify_all();
}

void SystemdStandIn::Serve() {
  for (;;) {
    bool frozen = false;
    {
      std::lock_guard lock(FMutex);
      if (FStop) break;
      frozen = FFrozen;
    }
    std::vector<pollfd> fds{{FWakeFd, POLLIN, 0}};
    // While frozen only the wake eventfd is polled, so neither new connections nor bus traffic are
    // read until Thaw.
    if (!frozen) {
      fds.push_back({FListenFd, POLLIN, 0});
      for (const auto& c : FConnections)
        fds.push_back({sd_bus_get_fd(c->Bus), static_cast<short>(sd_bus_get_events(c->Bus)), 0});
    }
    // The 100 ms timeout bounds how long a stop can go unnoticed. The result is not checked
    // because the tasks and connections are handled below in any case.
    poll(fds.data(), fds.size(), 100);
    eventfd_t ignored = 0;
    eventfd_read(FWakeFd, &ignored);
    RunTasks();
    {
      std::lock_guard lock(FMutex);
      // Read again because a task that just ran may have frozen the server.
      if (FFrozen) continue;
    }
    // fds[1] exists only when the round began unfrozen, so after a Thaw in this round, accepting
    // waits for the next poll.
    if (fds.size() > 1 && (fds[1].revents & POLLIN)) Accept();
    ProcessConnections();
  }
  for (auto& c : FConnections) sd_bus_close_unref(c->Bus);
  FConnections.clear();
}

void SystemdStandIn::Accept() {
  const int fd = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  auto connection = std::make_unique<Connection>();
  connection->Owner = this;
  sd_id128_t id;
  sd_id128_randomize(&id);
  if (sd_bus_new(&connection->Bus) < 0) {
    close(fd);
    return;
  }
  if (sd_bus_set_fd(connection->Bus, fd, fd) < 0 || sd_bus_set_server(connection->Bus, 1, id) < 0 ||
      sd_bus_add_filter(connection->Bus, nullptr, &OnMessage, connection.get()) < 0 ||
      sd_bus_start(connection->Bus) < 0) {
    sd_bus_close_unref(connection->Bus);
    return;
  }
  FConnections.push_back(std::move(connection));
  std::lock_guard lock(FMutex);
  ++FAccepted;
}

void SystemdStandIn::ProcessConnections() {
  for (auto it = FConnections.begin(); it != FConnections.end();) {
    sd_bus* bus = (*it)->Bus;
    int r = 0;
    // Drains all pending work: sd_bus_process returns a positive value while it did something and
    // 0 when idle.
    while ((r = sd_bus_process(bus, nullptr)) > 0) {
    }
    if (r < 0 || sd_bus_is_open(bus) <= 0) {
      sd_bus_close_unref(bus);
      it = FConnections.erase(it);
    } else {
      ++it;
    }
  }
  // A job that ends by itself ends after its reply has gone out, as in systemd.
  std::vector<uint32_t> ends;
  {
    std::lock_guard lock(FMutex);
    ends.swap(FEndAfterReply);
  }
  for (const uint32_t id : ends) {
    std::string unit, result;
    {
      std::lock_guard lock(FMutex);
      const auto job = FJobs.find(id);
      if (job == FJobs.end()) continue;
      unit = job->second.Unit;
      // JobResult is read at this point, not when the job was requested, so a SetUnit in between
      // changes how the job ends. Jobs already ended by FinishJob or ForgetJobs are skipped above.
      result = FUnits[unit].JobResult;
    }
    EndJobs(unit, result, true, false);
  }
  // Pushes out the replies queued while processing so the client can read them without waiting for
  // another round.
  for (const auto& c : FConnections) sd_bus_flush(c->Bus);
}

void SystemdStandIn::EndJobs(const std::string& unit, const std::string& result, bool tell,
                             bool onlyWaiting) {
  std::vector<Job> ended;
  {
    std::lock_guard lock(FMutex);
    Unit& u = FUnits[unit];
    // With onlyWaiting, a unit whose JobResult is set, and whose jobs therefore end by themselves,
    // is left untouched; FinishJob acts only on units with an empty JobResult.
    if (onlyWaiting && !u.JobResult.empty()) return;
    for (auto it = FJobs.begin(); it != FJobs.end();) {
      if (it->second.Unit != unit) {
        ++it;
        continue;
      }
      const bool start = it->second.Start;
      // A "done" start job leaves the unit active/running and a "done" stop job inactive/dead; any
      // other result gives failed/failed. All jobs of the unit end, and the last one in id order
      // sets the state.
      u.ActiveState = result != "done" ? "failed" : start ? "active" : "inactive";
      u.SubState = result != "done" ? "failed" : start ? "running" : "dead";
      ended.push_back(it->second);
      it = FJobs.erase(it);
    }
  }
  // Signals go out after the lock is released and from the server thread, the only one that may
  // touch FConnections.
  if (!tell) return;
  for (const Job& job : ended) {
    for (const auto& c : FConnections) {
      if (!c->Subscribed) continue;
      sd_bus_emit_signal(c->Bus, kManagerPath, kManagerInterface, "JobRemoved", "uoss", job.Id,
                         JobPath(job.Id).c_str(), job.Unit.c_str(), result.c_str());
      // Flushed per connection so that FinishJob, waiting in RunOnServer, returns only after the
      // signal has been written.
      sd_bus_flush(c->Bus);
    }
  }
}

int SystemdStandIn::Answer(sd_bus_message* m, Connection& connection) {
  if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
  const char* path = sd_bus_message_get_path(m);
  const char* interface = sd_bus_message_get_interface(m);
  const std::string member = sd_bus_message_get_member(m);
  const std::string_view iface = interface ? interface : "";
  if (iface == kManagerInterface && std::string_view(path) == kManagerPath)
    return AnswerManager(m, member, connection);
  // Properties calls are accepted on any path; AnswerProperties decides whether the path names a
  // job or a unit.
  if (iface == kPropertiesInterface) return AnswerProperties(m, path, member);
  Record(member + " ?");
  return ReplyError(m, SD_BUS_ERROR_UNKNOWN_METHOD, "Unknown method " + member);
}

int SystemdStandIn::AnswerManager(sd_bus_message* m, const std::string& member,
                                  Connection& connection) {
  if (member == "Subscribe" || member == "Unsubscribe") {
    Record(member);
    connection.Subscribed = member == "Subscribe";
    sd_bus_reply_method_return(m, "");
    return 1;
  }
  if (member == "LoadUnit" || member == "GetUnit") {
    const char* name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0) return -EINVAL;
    Record(member + " " + name);
    // Only GetUnit refuses an unknown unit; LoadUnit answers with a path for any name.
    if (member == "GetUnit" && GetUnit(name).LoadState == "not-found")
      return ReplyError(m, "org.freedesktop.systemd1.NoSuchUnit",
                        "Unit " + std::string(name) + " not loaded.");
    sd_bus_reply_method_return(m, "o", UnitPath(name).c_str());
    return 1;
  }
  if (member == "StartUnit" || member == "StopUnit" || member == "KillUnit")
    return AnswerJobRequest(m, member);
  Record(member + " ?");
  return ReplyError(m, SD_BUS_ERROR_UNKNOWN_METHOD, "Unknown method " + member);
}

int SystemdStandIn::AnswerJobRequest(sd_bus_message* m, const std::string& member) {
  const char* name = nullptr;
  const char* mode = nullptr;
  int32_t signal = 0;
  const bool kill = member == "KillUnit";
  // KillUnit also carries a signal number and is recorded with it, as in "KillUnit a.service all
  // 15".
  if ((kill ? sd_bus_message_read(m, "ssi", &name, &mode, &signal)
            : sd_bus_message_read(m, "ss", &name, &mode)) < 0)
    return -EINVAL;
  // Recorded before any check, so refused and unknown requests also appear in Calls.
  Record(member + " " + name + " " + mode + (kill ? " " + std::to_string(signal) : ""));
  const Unit unit = GetUnit(name);
  if (unit.LoadState == "not-found")
    return ReplyError(m, "org.freedesktop.systemd1.NoSuchUnit",
                      "Unit " + std::string(name) + " not found.");
  if (unit.RefuseRequests)
    return ReplyError(m, SD_BUS_ERROR_ACCESS_DENIED, "Access denied");
  if (kill) {
    sd_bus_reply_method_return(m, "");
    return 1;
  }
  uint32_t id = 0;
  {
    std::lock_guard lock(FMutex);
    id = FNextJob++;
    FJobs[id] = {id, name, member == "StartUnit"};
    // A unit whose JobResult is set has this job ended by ProcessConnections after the reply below
    // has gone out; otherwise the job waits in FJobs for FinishJob.
    if (!unit.JobResult.empty()) FEndAfterReply.push_back(id);
  }
  sd_bus_reply_method_return(m, "o", JobPath(id).c_str());
  return 1;
}

int SystemdStandIn::AnswerProperties(sd_bus_message* m, const std::string& path,
                                     const std::string& member) {
  const char* interface = nullptr;
  const char* property = nullptr;
  // GetAll carries only an interface name, while Get carries an interface and a property. The
  // interface never affects which values are returned.
  const int r = member == "GetAll" ? sd_bus_message_read(m, "s", &interface)
                                   : sd_bus_message_read(m, "ss", &interface, &property);
  if (r < 0) return -EINVAL;
  if (path.starts_with(kJobPrefix)) {
    Record(member + " job/" + path.substr(kJobPrefix.size()) + (property ? std::string(" ") + property : ""));
    bool exists = false;
    {
      std::lock_guard lock(FMutex);
      // The id after the job prefix is parsed with atoi; a job that has ended is answered as an
      // unknown object.
      exists = FJobs.count(static_cast<uint32_t>(std::atoi(path.c_str() + kJobPrefix.size()))) > 0;
    }
    if (!exists) return ReplyError(m, SD_BUS_ERROR_UNKNOWN_OBJECT, "Unknown object " + path);
    sd_bus_reply_method_return(m, "v", "s", "waiting");
    return 1;
  }
  const std::string name = UnitOfPath(path.c_str());
  Record(member + " " + name + (property ? std::string(" ") + property : ""));
  // The call is recorded before this check, so a call on an unrecognized path is logged with an
  // empty name.
  if (name.empty()) return ReplyError(m, SD_BUS_ERROR_UNKNOWN_OBJECT, "Unknown object " + path);
  const Unit u = GetUnit(name);
  const std::map<std::string, std::string> texts = {{"LoadState", u.LoadState},
                                                    {"ActiveState", u.ActiveState},
                                                    {"SubState", u.SubState},
                                                    {"UnitFileState", u.UnitFileState}};
  // ExecMainStatus goes out as an int32 variant and Result as a string; the four texts cover the
  // other names, and anything else is UnknownProperty.
  if (member == "Get" && std::string_view(property) == "ExecMainStatus") {
    sd_bus_reply_method_return(m, "v", "i", u.ExecMainStatus);
    return 1;
  }
  if (member == "Get" && std::string_view(property) == "Result") {
    sd_bus_reply_method_return(m, "v", "s", u.Result.c_str());
    return 1;
  }
  if (member == "Get") {
    const auto it = texts.find(property);
    if (it == texts.end())
      return ReplyError(m, SD_BUS_ERROR_UNKNOWN_PROPERTY, std::string("No ") + property);
    sd_bus_reply_method_return(m, "v", "s", it->second.c_str());
    return 1;
  }
  sd_bus_message* reply = nullptr;
  if (sd_bus_message_new_method_return(m, &reply) < 0) return -ENOMEM;
  // Some of what a real manager sends besides, of other types, to be skipped.
  sd_bus_message_open_container(reply, 'a', "{sv}");
  sd_bus_message_append(reply, "{sv}", "Id", "s", name.c_str());
  sd_bus_message_append(reply, "{sv}", "Names", "as", 1, name.c_str());
  sd_bus_message_append(reply, "{sv}", "Description", "s", "stand-in unit");
  for (const auto& [key, value] : texts) {
    sd_bus_message_append(reply, "{sv}", key.c_str(), "s", value.c_str());
    // Each text property is followed by a uint64 "<name>Timestamp" of 0, so the client meets
    // values of another type between the ones it reads.
    sd_bus_message_append(reply, "{sv}", (key + "Timestamp").c_str(), "t", uint64_t{0});
  }
  sd_bus_message_append(reply, "{sv}", "CanStart", "b", 1);
  sd_bus_message_append(reply, "{sv}", "Conditions", "a(sbbsi)", 0);
  sd_bus_message_append(reply, "{sv}", "InvocationID", "ay", 0);
  sd_bus_message_close_container(reply);
  sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return 1;
}

}  // namespace zev::test
