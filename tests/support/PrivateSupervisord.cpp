#include "support/PrivateSupervisord.h"

#include "support/Daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/TempHome.h"

extern char** environ;

namespace zev::test {
namespace {

namespace fs = std::filesystem;

// Kills and reaps the children of this process until none is left: a program
// killed here may leave children of its own, which then fall to this process.
void KillOwnChildren() {
  const std::string self = std::to_string(getpid());
  for (bool found = true; found;) {
    found = false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // pid (comm) state ppid ...: comm may hold spaces, so read after the last ')'.
      std::istringstream rest(line.substr(line.rfind(')') + 1));
      std::string state, ppid;
      rest >> state >> ppid;
      if (ppid != self) continue;
      const pid_t pid = std::stoi(entry.path().filename().string());
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      found = true;
    }
  }
}

}  // namespace

PrivateSupervisord::PrivateSupervisord(const std::string& conf)
    : FConf(conf), FOutput((fs::path(conf).parent_path() / "supervisord.out").string()) {
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw std::runtime_error("cannot become a subreaper");
  FPid = SpawnLogged({"supervisord", "-n", "-c", FConf}, FOutput);
}

PrivateSupervisord::~PrivateSupervisord() {
  if (FPid > 0) {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
  KillOwnChildren();
}

ProcessResult PrivateSupervisord::Ctl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"supervisorctl", "-c", FConf};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

SupervisedProgram PrivateSupervisord::Program(const std::string& name) const {
  // "ZEVdist    RUNNING   pid 4711, uptime 0:00:03"
  std::istringstream line(Ctl({"status", name}).Output);
  SupervisedProgram program;
  std::string reported, word;
  line >> reported >> word;
  if (reported != name) return program;
  program.State = word;
  while (line >> word)
    if (word == "pid" && line >> word) program.Pid = std::atoi(word.c_str());
  return program;
}

// In the foreground supervisord writes its log to its output too.
std::string PrivateSupervisord::Output() const { return ReadFile(FOutput); }

}  // namespace zev::test
