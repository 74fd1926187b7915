// PrivateSupervisord: a supervisord of one test's own, run in the foreground as a
// child of the test on a configuration in the test's directory, so its socket,
// logs and programs are nobody else's. Ending it ends every program it started,
// also when the test failed half-way: the test process becomes a subreaper, so the
// programs fall to it when supervisord is killed, and it kills them too.
//
// Threads: the test's thread. Construction throws std::runtime_error when
// supervisord cannot be started.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/Process.h"

namespace zev::test {

// One program as supervisorctl reports it.
struct SupervisedProgram {
  std::string State;  // "RUNNING", "STARTING", "STOPPED", "FATAL", ...; "" when unreadable
  pid_t Pid = 0;      // while it has a process
};

class PrivateSupervisord {
 public:
  // conf: a supervisord.conf whose paths all lie next to it (%(here)s).
  explicit PrivateSupervisord(const std::string& conf);
  // Kills supervisord and every child of this process (its programs among them).
  ~PrivateSupervisord();
  PrivateSupervisord(const PrivateSupervisord&) = delete;
  PrivateSupervisord& operator=(const PrivateSupervisord&) = delete;

  // supervisorctl on this instance.
  ProcessResult Ctl(const std::vector<std::string>& args) const;
  SupervisedProgram Program(const std::string& name) const;
  // supervisord's output (its log, or why it could not start), for a failure message.
  std::string Output() const;

 private:
  std::string FConf;
  std::string FOutput;
  pid_t FPid = -1;
};

}  // namespace zev::test
