// ServiceSupervision: the attendant's watch over the gateway's five services - the
// distributor, the communication service, Elasticsearch, the action service and
// the API service. Each second it reads whether each one starts with the machine
// and what state it is in, counts the passes it was found stopped or hanging in a
// transition, watches two trace files grow and two ports answer, and when a count
// passes its limit starts, stops or kills the service and mails an alert. Every
// two seconds it judges the cluster's health.
//
// Counters are not reset when a service recovers: they return to 0 when their
// action is taken or their window ends (short: every 300 s of the day - stopped,
// port and trace counts; long: every 900 s - pending counts). So a service is
// restarted after it was found stopped in more passes than its limit within one
// window, and killed after more passes in a transition than its limit.
//
// A start or stop is only asked for; the service manager works on it under its own
// time-outs while the passes go on, and each pass asks how it has ended. A restart
// is result 3 in the pass its start is done, result 4 and the alert in the pass it
// failed (or at once when the manager refused it); a stop is alerted when it failed
// or was refused. While its own request is pending, a service is not counted as
// stopped or hanging: it is on its way where the attendant sent it. A manager that
// never tells is given up after ten minutes, logged, as a failure.
//
// The other services are known only by name, executable, trace file and port; the
// service manager knows them by the units of the attendant's settings
// (DistributorUnit, ...), while log lines and alerts name them as ever. What the
// supervision acts through comes in: the service control (and with it the service
// manager), the port probe, the cluster's health and the alert, so a test drives
// it with stand-ins and a manual clock.
//
// Threads: the attendant's service thread. Failure: nothing raises; a state that
// cannot be read counts nothing, a failed start, stop or kill is the result code
// and an alert.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/zevGlobalConfig.h"
#include "platform/Clock.h"
#include "zevsa/SaCONFIG.h"
#include "zevsa/ksServiceManagement.h"

namespace zev {

// How the supervision reaches beyond the service manager.
struct TSupervisionHands {
  // TcpPortOpen: true when port at the dotted address accepts a connection.
  std::function<bool(int port, const std::string& address)> PortOpen;
  // The cluster health text: "OK:" status ":" pending tasks ":" in-flight
  // fetches, or "ERROR:" and the reason.
  std::function<std::string()> ClusterHealth;
  // The alert mail (de-duplicated by its receiver).
  std::function<void(const std::string& text)> Alert;
};

class TServiceSupervision {
 public:
  // The supervised services, in the order of the checks.
  enum TEntry { kDistributor, kCommunication, kElasticsearch, kAction, kApi, kEntryCount };

  TServiceSupervision(TServiceControl& control, TSupervisionHands hands);

  // The log lines of one trace file check.
  struct TTraceCheck {
    const char* CheckLine;
    const char* StuckLine;
    const char* ResetLine;  // nullptr: a change is not logged
  };

  // Every counter and flag to 0, false or empty (start-up).
  void Reset();
  // The supervision of second s of the day: state phase, then decisions. Returns
  // the result code (3 restarted, 4 start failed, 5 killed, 6 kill failed, 0 none)
  // and, with a code, names the service it concerns in *service.
  int Supervise(int second, const TGlobalConfig& global, const TAttendantConfig& attendant,
                std::string& service);
  // The cluster's health, judged by its status member: not green is logged, red is
  // mailed. Only while the Elasticsearch service starts with the machine and the
  // cluster store is used.
  void CheckClusterHealth(const TGlobalConfig& global);
  void ResetShortWindow();
  void ResetLongWindow();
  // The settings were read again: a cluster store without an Elasticsearch service
  // that starts with the machine is logged once more.
  void NoteConfigRead() { FElasticsearchNoticeDue = true; }

  // The Elasticsearch service meant: ElasticsearchUnit when set, otherwise the
  // first of elasticsearch-service-x86, elasticsearch-service-x64 and
  // elasticsearch that starts with the machine; "" when none does.
  std::string ElasticsearchName() const;

  // How long a request is followed before it counts as failed.
  static constexpr std::chrono::minutes kFollowLimit{10};

 private:
  // A start or stop request of the supervision the manager still works on.
  struct TFollowUp {
    enum TKind { kNone, kStart, kStop } Kind = kNone;
    std::string Unit;  // the unit asked, should the entry's change meanwhile
    TimePoint Since{};
    const char* StopAlert = nullptr;  // the alert's end when the stop fails
  };
  struct TEntryState {
    std::string Name;   // how log lines and alerts name it
    const char* Label;  // how the state lines name it; nullptr: by Name
    int StoppedLimit;
    int PendingLimit;        // 0: counted and logged only, never killed
    std::string Executable;  // the program killed
    std::string Unit;        // what the service manager is asked about
    bool AutoStart = false;
    bool RefusedForSettings = false;  // stopped by its own refusal (exit 78): not started
    int32_t Stopped = 0;
    int32_t Pending = 0;
    TFollowUp Follow{};
  };
  // A trace file that must keep growing while its service runs.
  struct TTraceWatch {
    int64_t LastSize = 0;
    int32_t Stuck = 0;
  };

  void SetNames(const TGlobalConfig& global, const TAttendantConfig& attendant);
  // Reads start type and state of one entry and counts; returns the state.
  int ReadEntry(TEntryState& e);
  // Counts the state read, unless a request of the entry's own is pending.
  int CountEntry(TEntryState& e, int state);
  int ReadElasticsearch(const TGlobalConfig& global, const TAttendantConfig& attendant);
  // Asks how the entry's pending request has ended and reports its end.
  void Follow(TEntryState& e, int& result, std::string& service);
  void CheckTrace(const TTraceCheck& check, TTraceWatch& watch, const std::string& file,
                  bool debug);
  void CheckComPort();
  void CheckActionPort(const std::string& portText);
  void Decide(const TGlobalConfig& global, int& result, std::string& service);
  bool Restart(TEntryState& e, int& result, std::string& service);
  void StopService(TEntryState& e, const char* why, const char* alertText);
  void Kill(TEntryState& e, const TGlobalConfig& global, int& result, std::string& service);

  TServiceControl& FControl;
  TSupervisionHands FHands;
  std::array<TEntryState, kEntryCount> FEntries;
  bool FElasticsearchNoticeDue = true;
  TTraceWatch FComTrace, FApiTrace;
  int32_t FComPortFailures = 0;
  int32_t FActionPortFailures = 0;
};

}  // namespace zev
