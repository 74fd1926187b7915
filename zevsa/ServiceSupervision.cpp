// The supervision of the gateway's services: the state phase (start types, states,
// trace files, ports), the decisions (restart, stop, kill) and the cluster's health.
#include "zevsa/ServiceSupervision.h"

#include <iterator>
#include <utility>
#include <vector>

#include "common/ServiceLog.h"
#include "common/ksLib2.h"
#include "platform/Ascii.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

// The Elasticsearch services tried when ElasticsearchUnit is empty, in this order:
// the Windows-style service names, then the unit its packages install.
constexpr const char* kElasticsearchServices[] = {"elasticsearch-service-x86",
                                                  "elasticsearch-service-x64", "elasticsearch"};
constexpr const char* kLocalHost = "127.0.0.1";
constexpr int kComPort = 8000;

// A trace file unchanged in more checks than this stops its service. The
// communication service's limit holds for every protocol type: the traffic of no
// type is so sparse that 200 s of silence would be normal for it.
constexpr int kComStuckLimit = 40;
constexpr int kApiStuckLimit = 30;
constexpr int kComPortLimit = 15;
constexpr int kActionPortLimit = 30;

// The log lines of the two trace checks; the API check logs no reset.
const TServiceSupervision::TTraceCheck kComTrace{
    "Check ComLogFile: ", "ZEVsvc: Service stuck because of missing tracefile change: ",
    "ZEVsvc: Service stuck RESET, file ok: "};
const TServiceSupervision::TTraceCheck kApiTrace{
    "Check ApiLogFile: ", "APIService: Service stuck because of missing tracefile change: ",
    nullptr};

// The communication service's trace stop alerts with "a invalid", as it always has;
// the API's trace stop and both port stops say "an invalid".
constexpr const char* kStopFailedA = " could not stop service! Service is in a invalid state!";
constexpr const char* kStopFailedAn = " could not stop service! Service is in an invalid state!";

enum : int { kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4 };

// Counts and logs what the state means; the start type was read by the caller.
void CountState(const std::string& label, bool byName, int state, bool autoStart, int32_t& stopped,
                int32_t& pending) {
  if (state == kStopped && autoStart)
    WriteLog(label + ": SERVICE_STOPPED, inc timeout: " + std::to_string(++stopped));
  if (state == kStartPending || state == kStopPending)
    WriteLog(label + (byName ? " : " : ": ") +
             "SERVICE PENDING, inc timeout: " + std::to_string(++pending));
}

}  // namespace

TServiceSupervision::TServiceSupervision(TServiceControl& control, TSupervisionHands hands)
    : FControl(control), FHands(std::move(hands)) {
  Reset();
}

void TServiceSupervision::Reset() {
  FEntries = {{
      {"ZEVdist", "ZEVdist", 5, 60, "ZEVdist.exe", "ZEVdist"},
      {"ZEVsrv", "ZEVsvc", 10, 60, "ZEVservice.exe", "ZEVsrv"},
      {"", "ElasticSearch", 15, 0, "", ""},
      {"ZEVas", nullptr, 20, 30, "ZEVactsvc.exe", "ZEVas"},
      {"ZARoziZozavir", nullptr, 10, 30, "ZARoziZozavir.exe", "ZARoziZozavir"},
  }};
  FElasticsearchNoticeDue = true;
  FComTrace = {};
  FApiTrace = {};
  FComPortFailures = FActionPortFailures = 0;
}

std::string TServiceSupervision::ElasticsearchName() const { return FEntries[kElasticsearch].Name; }

namespace {

// A unit setting left empty means the service's own name.
std::string UnitOr(const std::string& setting, const std::string& name) {
  const std::string unit = Trim(setting);
  return unit.empty() ? name : unit;
}

}  // namespace

void TServiceSupervision::SetNames(const TGlobalConfig& global, const TAttendantConfig& attendant) {
  FEntries[kDistributor].Unit = UnitOr(attendant.DistributorUnit, FEntries[kDistributor].Name);
  FEntries[kCommunication].Unit =
      UnitOr(attendant.CommunicationUnit, FEntries[kCommunication].Name);
  FEntries[kAction].Unit = UnitOr(attendant.ActionUnit, FEntries[kAction].Name);
  TEntryState& api = FEntries[kApi];
  api.Name = global.SvcApiName;
  api.Executable = global.SvcApiName + ".exe";
  api.Unit = UnitOr(attendant.ApiUnit, global.SvcApiName);
}

int TServiceSupervision::Supervise(int s, const TGlobalConfig& global,
                                   const TAttendantConfig& attendant, std::string& service) {
  SetNames(global, attendant);
  const std::string date = CompactStamp(Now()).substr(0, 8);
  const std::string comTrace = global.TracesPath + "\\COM" + date + ".LOG";
  const std::string apiTrace = global.SvcApiLogPath + "\\API-" + date + ".LOG";

  ReadEntry(FEntries[kDistributor]);

  const TEntryState& com = FEntries[kCommunication];
  if (ReadEntry(FEntries[kCommunication]) == kRunning && com.AutoStart) {
    if (s % 5 == 0 && attendant.CheckLogs) CheckTrace(kComTrace, FComTrace, comTrace, global.Debug);
    if (s % 6 == 0) CheckComPort();
  }

  ReadElasticsearch(global, attendant);

  const TEntryState& action = FEntries[kAction];
  if (ReadEntry(FEntries[kAction]) == kRunning && action.AutoStart && s % 5 == 0)
    CheckActionPort(global.ZevActSvcPort);

  const TEntryState& api = FEntries[kApi];
  if (ReadEntry(FEntries[kApi]) == kRunning && api.AutoStart && s % 7 == 0 && attendant.CheckLogs)
    CheckTrace(kApiTrace, FApiTrace, apiTrace, global.Debug);

  int result = 0;
  Decide(global, result, service);
  return result;
}

int TServiceSupervision::ReadEntry(TEntryState& e) {
  e.AutoStart = FControl.SvcIsAutoStart(e.Unit);
  return CountEntry(e, FControl.SvcGetState("", e.Unit));
}

int TServiceSupervision::CountEntry(TEntryState& e, int state) {
  // A service that refused to start for its settings stays stopped until an operator
  // has mended them: starting it again every few seconds would only repeat the
  // refusal, its events and its alert mails. Said once, and counted as not meant to
  // run, as its service manager does.
  const bool refused =
      state == kStopped && e.AutoStart && FControl.SvcRefusedForSettings(e.Unit);
  if (refused && !e.RefusedForSettings)
    WriteLog(e.Name + ": refused to start for its settings (exit status 78); not started "
             "again until they are mended and it is started");
  e.RefusedForSettings = refused;
  if (refused) e.Stopped = 0;
  // With a request of its own pending, the service is where the attendant sent it.
  if (e.Follow.Kind == TFollowUp::kNone)
    CountState(e.Label ? e.Label : e.Name, e.Label == nullptr, state, e.AutoStart && !refused,
               e.Stopped, e.Pending);
  return state;
}

int TServiceSupervision::ReadElasticsearch(const TGlobalConfig& global,
                                           const TAttendantConfig& attendant) {
  TEntryState& e = FEntries[kElasticsearch];
  // The service a request was made for stays meant until the request has ended.
  if (e.Follow.Kind != TFollowUp::kNone) return ReadEntry(e);
  std::vector<std::string> tried;
  const std::string configured = Trim(attendant.ElasticsearchUnit);
  if (!configured.empty()) tried.push_back(configured);
  else tried.assign(std::begin(kElasticsearchServices), std::end(kElasticsearchServices));
  e.AutoStart = false;
  for (const std::string& name : tried) {
    if (!FControl.SvcIsAutoStart(name)) continue;
    e.AutoStart = true;
    e.Name = e.Unit = name;
    break;
  }
  if (!e.AutoStart) {
    // None is meant to run: nothing to count, and nothing left to restart.
    e.Name = e.Unit = "";
    e.Stopped = e.Pending = 0;
    if (global.UseElsStore && FElasticsearchNoticeDue) {
      FElasticsearchNoticeDue = false;
      std::string names;
      for (const std::string& name : tried) names += (names.empty() ? "" : ", ") + name;
      WriteLog("ElasticSearch: no service of " + names +
               " starts with the machine; the cluster is not supervised");
    }
    return -1;
  }
  return CountEntry(e, FControl.SvcGetState("", e.Unit));
}

void TServiceSupervision::CheckTrace(const TTraceCheck& check, TTraceWatch& watch,
                                     const std::string& file, bool debug) {
  if (debug) WriteLog(check.CheckLine + file);
  const int64_t size = FileSize64(NativeFileIgnoringCase(file));
  if (size <= 0) {
    WriteLog("ZEVsvc: Error read filesize for " + file);
  } else if (size == watch.LastSize) {
    ++watch.Stuck;
    if (debug)
      WriteLog(check.StuckLine + std::to_string(size) +
               " inc timeout:" + std::to_string(watch.Stuck));
  } else {
    watch = {size, 0};
    if (debug && check.ResetLine)
      WriteLog(check.ResetLine + std::to_string(size) + " timeout:" + std::to_string(watch.Stuck));
  }
}

void TServiceSupervision::CheckComPort() {
  if (FHands.PortOpen(kComPort, kLocalHost)) return;
  WriteLog("Communication service api port 8000 connection error! Timeout Value: " +
           std::to_string(++FComPortFailures));
}

void TServiceSupervision::CheckActionPort(const std::string& portText) {
  const std::string& name = FEntries[kAction].Name;
  int64_t port = 0;
  if (!ToInt64(portText, port)) {
    // A setting that is no number cannot be probed; counting it as a failure would
    // stop a healthy service, so the check is skipped and the value named.
    WriteLog(name + " Service system port " + portText + " is not a number, not checked");
    return;
  }
  if (port >= 0 && port <= 65535 && FHands.PortOpen(static_cast<int>(port), kLocalHost)) return;
  WriteLog(name + " Service system port " + portText +
           " connection error! Timeout Value: " + std::to_string(++FActionPortFailures));
}

void TServiceSupervision::Decide(const TGlobalConfig& global, int& result, std::string& service) {
  for (TEntryState& e : FEntries) Follow(e, result, service);
  bool restarted = false;
  if (result == 0)
    for (TEntryState& e : FEntries)
      if ((restarted = Restart(e, result, service))) break;
  if (result == 0 && !restarted) {
    if (FComTrace.Stuck > kComStuckLimit) {
      FComTrace.Stuck = 0;
      StopService(FEntries[kCommunication], " Tracefile stucked, stop service", kStopFailedA);
    }
    if (FApiTrace.Stuck > kApiStuckLimit) {
      FApiTrace.Stuck = 0;
      StopService(FEntries[kApi], " Tracefile stucked, stop service", kStopFailedAn);
    }
  }
  if (FComPortFailures > kComPortLimit) {
    FComPortFailures = 0;
    StopService(FEntries[kCommunication], " communication tcp death restarting service",
                kStopFailedAn);
  }
  if (FActionPortFailures > kActionPortLimit) {
    FActionPortFailures = 0;
    StopService(FEntries[kAction], " communication tcp death restarting service", kStopFailedAn);
  }
  for (TEntryState& e : FEntries)
    if (e.PendingLimit > 0 && e.Pending > e.PendingLimit) Kill(e, global, result, service);
}

void TServiceSupervision::Follow(TEntryState& e, int& result, std::string& service) {
  TFollowUp& f = e.Follow;
  if (f.Kind == TFollowUp::kNone) return;
  // A pass reports one result; a start that ended meanwhile is told in the next.
  const bool start = f.Kind == TFollowUp::kStart;
  if (start && result != 0) return;
  ServiceRequestOutcome outcome = FControl.SvcOutcome(f.Unit);
  if (outcome == ServiceRequestOutcome::None) {
    // The manager no longer knows the request (it restarted): the state tells.
    const int goal = start ? kRunning : kStopped;
    outcome = FControl.SvcGetState("", f.Unit) == goal ? ServiceRequestOutcome::Done
                                                       : ServiceRequestOutcome::Failed;
  }
  if (outcome == ServiceRequestOutcome::Pending) {
    if (Now() - f.Since < kFollowLimit) return;
    WriteLog("Service " + e.Name + ": the " + (start ? "start" : "stop") +
             " asked for has not ended in " +
             std::to_string(std::chrono::seconds(kFollowLimit).count()) + " s, given up");
    outcome = ServiceRequestOutcome::Failed;
  }
  const char* stopAlert = f.StopAlert;
  f = {};
  const bool done = outcome == ServiceRequestOutcome::Done;
  if (start) {
    result = done ? 3 : 4;
    service = e.Name;
    if (!done) FHands.Alert("Service " + e.Name + " could not restart!");
  } else if (!done) {
    FHands.Alert("Service " + e.Name + stopAlert);
  }
}

bool TServiceSupervision::Restart(TEntryState& e, int& result, std::string& service) {
  if (e.Stopped <= e.StoppedLimit) return false;
  e.Stopped = 0;
  WriteLog("Service " + e.Name + " sopped, restarting");
  if (FControl.SvcStart("", e.Unit) == TSvcRequest::Accepted) {
    e.Follow = {TFollowUp::kStart, e.Unit, Now(), nullptr};
  } else {
    result = 4;
    service = e.Name;
    FHands.Alert("Service " + e.Name + " could not restart!");
  }
  return true;
}

void TServiceSupervision::StopService(TEntryState& e, const char* why, const char* alertText) {
  // A request of its own still pending is not asked again.
  if (e.Follow.Kind != TFollowUp::kNone) return;
  WriteLog("Service " + e.Name + why);
  switch (FControl.SvcStop("", e.Unit)) {
    case TSvcRequest::Accepted:
      e.Follow = {TFollowUp::kStop, e.Unit, Now(), alertText};
      break;
    case TSvcRequest::AlreadyDone:
      break;
    case TSvcRequest::Refused:
      FHands.Alert("Service " + e.Name + alertText);
      break;
  }
}

void TServiceSupervision::Kill(TEntryState& e, const TGlobalConfig& global, int& result,
                               std::string& service) {
  e.Pending = 0;
  WriteLog("Service " + e.Name + " blocked, kill service and restarting");
  result = FControl.SvcKill(global.BinPath, e.Executable, e.Unit) ? 5 : 6;
  service = e.Name;
  FHands.Alert("Process " + e.Name + " killed and restart service");
}

void TServiceSupervision::CheckClusterHealth(const TGlobalConfig& global) {
  if (!FEntries[kElasticsearch].AutoStart || !global.UseElsStore) return;
  if (global.Debug) WriteLog("Check: ElasticSearch");
  const std::string text = LowerAscii(FHands.ClusterHealth());
  // Judge the status member, not the whole text: an error message may well hold
  // the letters of a colour ("occurred").
  std::string status;
  if (text.rfind("ok:", 0) == 0) status = text.substr(3, text.find(':', 3) - 3);
  if (status == "green") return;
  WriteLog("Warning: Elastic Search State: " + text);
  if (status == "red") FHands.Alert("Detect corrupt ElasticSearch -> Stop all services");
}

void TServiceSupervision::ResetShortWindow() {
  for (TEntryState& e : FEntries) e.Stopped = 0;
  FComPortFailures = FActionPortFailures = 0;
  FComTrace.Stuck = FApiTrace.Stuck = 0;
}

void TServiceSupervision::ResetLongWindow() {
  for (TEntryState& e : FEntries) e.Pending = 0;
}

}  // namespace zev
