/*
 * Maps service states and requests onto supervisord's XML-RPC calls, one program per service, with
 * every call going through FClient. ReadProgram turns getProcessInfo's statename into a TProgram,
 * which GetState, StartOutcome and StopOutcome then translate. RequestStart and RequestStop send
 * their request without waiting, and Note records it in FFollow. Later RequestOutcome calls poll
 * the program until Done or Failed, and that result sticks until the next request. FFollow also
 * holds the crash-loop flag that ReadProgram sets on BACKOFF, so STARTING is only judged correctly
 * after a ReadProgram.
 */
#include "platform/SupervisordServiceManager.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "platform/SupervisordClient.h"

namespace zev {
namespace {

// supervisord's fault codes that the backend tells apart (supervisor.xmlrpc.Faults).
constexpr int64_t kFaultBadName = 10;
constexpr int64_t kFaultSpawnError = 50;
constexpr int64_t kFaultAlreadyStarted = 60;
constexpr int64_t kFaultNotRunning = 70;

// Accepts only a non-empty name of ASCII letters, digits, '.', '_' and '-'. Every method that
// takes a service checks it before any call, so a name holding ':' or '*' never reaches
// supervisord.
bool IsSafeName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

// supervisord answers a request it carried out with true; anything else (an array
// for a group, a peer that is no supervisord) is no success.
bool IsTrue(const TRpcReply& r) { return r.IsValue() && r.Value.IsBoolean() && r.Value.Int != 0; }

// A program's state as getProcessInfo's statename says it.
enum class TProgram {
  NoAnswer,
  Gone,
  Stopped,
  Starting,
  Running,
  Backoff,
  Stopping,
  Exited,
  Fatal,
  Other
};

// Matches the exact upper-case statename; any other text, including the empty one a missing member
// gives, is Other.
TProgram ProgramOf(const std::string& statename) {
  static const std::pair<const char*, TProgram> kNames[] = {
      {"STOPPED", TProgram::Stopped},   {"STARTING", TProgram::Starting},
      {"RUNNING", TProgram::Running},   {"BACKOFF", TProgram::Backoff},
      {"STOPPING", TProgram::Stopping}, {"EXITED", TProgram::Exited},
      {"FATAL", TProgram::Fatal}};
  for (const auto& [name, program] : kNames)
    if (statename == name) return program;
  return TProgram::Other;
}

// NoAnswer keeps a start Pending so the caller's own limit decides, and BACKOFF is Pending while
// supervisord retries. Gone, STOPPED, STOPPING, EXITED, FATAL and Other all fail the start.
ServiceRequestOutcome StartOutcome(TProgram program) {
  switch (program) {
    case TProgram::NoAnswer:
    case TProgram::Starting:
    case TProgram::Backoff:
      return ServiceRequestOutcome::Pending;
    case TProgram::Running:
      return ServiceRequestOutcome::Done;
    default:
      return ServiceRequestOutcome::Failed;
  }
}

// Any ended state completes a stop, while RUNNING, STARTING, BACKOFF, Gone and Other fail it.
ServiceRequestOutcome StopOutcome(TProgram program) {
  switch (program) {
    case TProgram::NoAnswer:
    case TProgram::Stopping:
      return ServiceRequestOutcome::Pending;
    case TProgram::Stopped:
    case TProgram::Exited:
    case TProgram::Fatal:
      return ServiceRequestOutcome::Done;
    default:
      return ServiceRequestOutcome::Failed;
  }
}

// What the backend remembers of a service between calls.
struct TFollow {
  enum class TRequest { None, Start, Stop };
  TRequest Request = TRequest::None;
  ServiceRequestOutcome Final = ServiceRequestOutcome::None;  // Done or Failed, once seen
  bool CrashLoop = false;  // BACKOFF seen since the program last settled
};

class TSupervisordServiceManager final : public ServiceManager {
 public:
  explicit TSupervisordServiceManager(std::string configFile) : FClient(std::move(configFile)) {}

  std::string Name() const override { return "supervisord"; }

  // Scans every program's config entry, and only the entry whose name and group both equal service
  // counts. An absent or non-boolean autostart, or no reply at all, gives false.
  bool IsAutoStart(const std::string& service) override {
    if (!IsSafeName(service)) return false;
    const TRpcReply r = FClient.Call("supervisor.getAllConfigInfo", {});
    if (!r.IsValue()) return false;
    for (const TXmlRpcValue& info : r.Value.Items) {
      if (info.MemberText("name") != service || info.MemberText("group") != service) continue;
      const TXmlRpcValue* autostart = info.Member("autostart");
      return autostart != nullptr && autostart->IsBoolean() && autostart->Int != 0;
    }
    return false;
  }

  ServiceState GetState(const std::string& service) override {
    if (!IsSafeName(service)) return ServiceState::Unknown;
    switch (ReadProgram(service)) {
      case TProgram::Running:
        return ServiceState::Running;
      case TProgram::Starting:
        // ReadProgram has already run, so a BACKOFF it just read has set CrashLoop. For example,
        // BACKOFF then STARTING reads Stopped both times, until RUNNING or another settled state
        // clears the flag.
        return FFollow[service].CrashLoop ? ServiceState::Stopped : ServiceState::StartPending;
      case TProgram::Stopping:
        return ServiceState::StopPending;
      case TProgram::Stopped:
      case TProgram::Exited:
      case TProgram::Fatal:
      case TProgram::Backoff:
        return ServiceState::Stopped;
      default:
        return ServiceState::Unknown;
    }
  }

  bool RequestStart(const std::string& service) override {
    if (!IsSafeName(service)) return false;
    TRpcReply r = Start(service);
    if (r.IsFault(kFaultAlreadyStarted) && ReadProgram(service) == TProgram::Backoff) {
      // Between supervisord's retries: stopping takes BACKOFF to STOPPED at once, so
      // the start the caller asks for is made now, not after the retry delay.
      Call("supervisor.stopProcess", service, TXmlRpcValue::Boolean(false));
      r = Start(service);
    }
    // SPAWN_ERROR is accepted so that RequestOutcome can follow supervisord's retries to FATAL.
    // Any other fault, or no reply, is refused, and Note then clears the request so that
    // RequestOutcome gives None.
    const bool accepted =
        IsTrue(r) || r.IsFault(kFaultAlreadyStarted) || r.IsFault(kFaultSpawnError);
    Note(service, accepted ? TFollow::TRequest::Start : TFollow::TRequest::None);
    return accepted;
  }

  bool RequestStop(const std::string& service) override {
    if (!IsSafeName(service)) return false;
    const TRpcReply r = Call("supervisor.stopProcess", service, TXmlRpcValue::Boolean(false));
    // NOT_RUNNING means the program already stands still, so the stop counts as accepted.
    const bool accepted = IsTrue(r) || r.IsFault(kFaultNotRunning);
    Note(service, accepted ? TFollow::TRequest::Stop : TFollow::TRequest::None);
    return accepted;
  }

  ServiceRequestOutcome RequestOutcome(const std::string& service) override {
    // A settled Final is returned without asking supervisord again, so Done or Failed stays until
    // Note replaces it. Only a Pending answer leads to a fresh getProcessInfo on the next call.
    const auto found = FFollow.find(service);
    if (!IsSafeName(service) || found == FFollow.end() ||
        found->second.Request == TFollow::TRequest::None)
      return ServiceRequestOutcome::None;
    if (found->second.Final != ServiceRequestOutcome::None) return found->second.Final;
    const TProgram program = ReadProgram(service);
    TFollow& follow = FFollow[service];
    const ServiceRequestOutcome outcome =
        follow.Request == TFollow::TRequest::Start ? StartOutcome(program) : StopOutcome(program);
    if (outcome == ServiceRequestOutcome::Done || outcome == ServiceRequestOutcome::Failed)
      follow.Final = outcome;
    return outcome;
  }

  bool CanKill() const override { return true; }

  bool Kill(const std::string& service) override {
    if (!IsSafeName(service)) return false;
    // NOT_RUNNING counts as success, since no process is left to kill.
    const TRpcReply r = Call("supervisor.signalProcess", service, TXmlRpcValue::String("KILL"));
    return IsTrue(r) || r.IsFault(kFaultNotRunning);
  }

 private:
  // Every per-service call has the same shape: the name as a string, then one argument. For start
  // and stop, false as that argument makes supervisord answer without waiting for the state
  // change.
  TRpcReply Call(const char* method, const std::string& service, TXmlRpcValue argument) {
    return FClient.Call(method, {TXmlRpcValue::String(service), std::move(argument)});
  }

  TRpcReply Start(const std::string& service) {
    return Call("supervisor.startProcess", service, TXmlRpcValue::Boolean(false));
  }

  // A new request replaces what was known of the latest one; a fresh start is not
  // part of an earlier crash loop.
  void Note(const std::string& service, TFollow::TRequest request) {
    TFollow& follow = FFollow[service];
    follow.Request = request;
    follow.Final = ServiceRequestOutcome::None;
    // A stop, or a refused request, leaves CrashLoop as it is, so a loop still in progress keeps
    // reading as Stopped.
    if (request == TFollow::TRequest::Start) follow.CrashLoop = false;
  }

  // The program's state now; what it says of a crash loop is noted on the way.
  TProgram ReadProgram(const std::string& service) {
    const TRpcReply r = FClient.Call("supervisor.getProcessInfo", {TXmlRpcValue::String(service)});
    // BAD_NAME means supervisord no longer knows the program (Gone), which fails any followed
    // request. Any other fault, or no reply, is NoAnswer.
    if (r.IsFault(kFaultBadName)) return TProgram::Gone;
    if (!r.IsValue()) return TProgram::NoAnswer;
    const TProgram program = ProgramOf(r.Value.MemberText("statename"));
    // BACKOFF marks a crash loop, and any settled state clears it. STARTING and Other leave the
    // flag alone, so STARTING after BACKOFF still counts as part of the loop.
    if (program == TProgram::Backoff) FFollow[service].CrashLoop = true;
    if (program != TProgram::Backoff && program != TProgram::Starting && program != TProgram::Other)
      FFollow[service].CrashLoop = false;
    return program;
  }

  TSupervisordClient FClient;
  // Per-service memory keyed by name; entries are created on the first request or read and are
  // never removed.
  std::map<std::string, TFollow> FFollow;
};

}  // namespace

std::unique_ptr<ServiceManager> MakeSupervisordServiceManager(const std::string& configFile) {
  return std::make_unique<TSupervisordServiceManager>(configFile);
}

}  // namespace zev
