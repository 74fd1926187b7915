// SystemdStandIn: systemd's manager as far as the gateway asks it, for the tests of
// the systemd backend. An sd-bus server on a UNIX socket of its own (the address a
// test hands to the backend, as ZEV_SYSTEMD_BUS would), run on a thread of the
// test, speaking the real D-Bus protocol: Manager.LoadUnit, GetUnit, StartUnit,
// StopUnit, KillUnit, Subscribe; Properties.Get and GetAll on a unit (LoadState,
// ActiveState, SubState, UnitFileState, and a few others a real manager sends
// along) and on a job (State); the JobRemoved signal to subscribed connections.
//
// The test scripts the units: their properties, and what their jobs do - end right
// after the reply with a result, or wait until the test ends them. Every call is
// recorded, one line each ("StartUnit zevdist.service replace", "GetAll
// zevdist.service"), so a test sees what the backend asked and how often. A unit
// not scripted is one systemd does not know (LoadState not-found).
//
// Threads: the server has its own; every method may be called from the test's
// thread. FinishJob, Freeze, Thaw and DropConnections return once the server has
// done what they ask (a signal sent is then readable by the client). Failure: a
// server that cannot be set up is a test failure (ADD_FAILURE); the test goes on
// against a manager that never answers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;
struct sd_bus_message;

namespace zev::test {

class SystemdStandIn {
 public:
  struct Unit {
    std::string LoadState = "loaded";
    std::string ActiveState = "inactive";
    std::string SubState = "dead";
    std::string UnitFileState = "enabled";
    // How a start or stop job of the unit ends: "" waits for FinishJob; any other
    // result ends it right after its reply. A job that ends "done" sets the unit
    // active (start) or inactive (stop); other results set it failed.
    std::string JobResult = "done";
    bool RefuseRequests = false;  // StartUnit, StopUnit and KillUnit answer AccessDenied
    // The service's Result and ExecMainStatus, as its latest run left them.
    std::string Result = "success";
    int32_t ExecMainStatus = 0;

    // A loaded unit in the given states.
    static Unit In(const char* active, const char* sub, const char* fileState = "enabled") {
      Unit unit;
      unit.ActiveState = active;
      unit.SubState = sub;
      unit.UnitFileState = fileState;
      return unit;
    }
  };

  SystemdStandIn();
  ~SystemdStandIn();
  SystemdStandIn(const SystemdStandIn&) = delete;
  SystemdStandIn& operator=(const SystemdStandIn&) = delete;

  // "unix:path=..." of the server's socket.
  std::string Address() const { return "unix:path=" + FSocketPath; }

  void SetUnit(const std::string& name, const Unit& unit);
  Unit GetUnit(const std::string& name) const;
  std::vector<std::string> Calls() const;
  void ClearCalls();
  // Connections accepted so far.
  int Accepted() const;

  // Ends the waiting jobs of unit with result and sends their JobRemoved.
  void FinishJob(const std::string& unit, const std::string& result);
  // Ends a job without telling anyone (the signal lost with a connection).
  void ForgetJobs(const std::string& unit, const std::string& result);
  // While frozen the server reads nothing and answers nothing, not even a new
  // connection's authentication, as a manager that hangs.
  void Freeze();
  void Thaw();
  // Closes every connection, as a manager that restarts.
  void DropConnections();

  // For the server's message handler: answers a method call of a connection.
  struct Connection {
    SystemdStandIn* Owner = nullptr;
    sd_bus* Bus = nullptr;
    bool Subscribed = false;
  };
  int Answer(sd_bus_message* m, Connection& connection);

 private:
  struct Job {
    uint32_t Id;
    std::string Unit;
    bool Start;
  };

  void Serve();
  void Accept();
  void ProcessConnections();
  void RunOnServer(std::function<void()> task);
  void RunTasks();
  void EndJobs(const std::string& unit, const std::string& result, bool tell,
               bool onlyWaiting);
  int AnswerManager(sd_bus_message* m, const std::string& member, Connection& connection);
  int AnswerProperties(sd_bus_message* m, const std::string& path, const std::string& member);
  int AnswerJobRequest(sd_bus_message* m, const std::string& member);
  void Record(const std::string& line);

  std::string FDirectory;
  std::string FSocketPath;
  int FListenFd = -1;
  int FWakeFd = -1;

  mutable std::mutex FMutex;
  std::condition_variable FTaskDone;
  std::map<std::string, Unit> FUnits;
  std::map<uint32_t, Job> FJobs;
  std::vector<uint32_t> FEndAfterReply;
  uint32_t FNextJob = 1;
  std::vector<std::string> FCalls;
  std::vector<std::function<void()>> FTasks;
  uint64_t FTasksRun = 0;
  int FAccepted = 0;
  bool FFrozen = false;
  bool FStop = false;

  // The server thread's own.
  std::vector<std::unique_ptr<Connection>> FConnections;
  std::thread FThread;
};

}  // namespace zev::test
