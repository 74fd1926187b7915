/*
 * Wraps the platform ServiceManager so that each query or request about a local service turns any
 * exception into a plain result (Unknown, false, Refused or Pending), and a non-empty machine name
 * into a refusal without asking the manager. A start reads the state first and is asked only for a
 * stopped service. A stop is asked first, and the state is read afterwards only to tell a refused
 * stop from one already done. A kill prefers a "pskill" program in the given directory, started
 * detached with a reaper thread, then the manager's own kill, then the built-in killer.
 */
#include "zevsa/ksServiceManagement.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <thread>
#include <vector>

#include "platform/NativePath.h"
#include "platform/ProcessKiller.h"

extern char** environ;

namespace zev {
namespace {

// True only for a regular file this process may execute; a missing path or a directory gives
// false, so SvcKill falls through to the manager.
bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Starts program with an argument vector (no shell) in workDir, its standard
// streams on /dev/null, and leaves it running; a detached thread reaps it so it does
// not linger as a zombie. False when it could not be started.
bool LaunchDetached(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workDir) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // File actions run in order, so descriptor 2 copies descriptor 1 after 1 is opened: both output
  // streams end on /dev/null.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

  std::vector<char*> argv;
  // argv[0] is the program path, then the arguments, then the null pointer that posix_spawn needs;
  // the pointers stay valid while program and args live, which covers the spawn call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number instead of setting errno; nonzero means no child exists,
  // so there is nothing to reap.
  if (rc != 0) return false;
  try {
    std::thread([pid] {
      int status = 0;
      // Waits again only when a signal interrupts the wait; any other error ends the loop.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::exception&) {
    // No thread for the reaper: the program still runs; it stays a zombie until the
    // attendant ends.
  }
  return true;
}

}  // namespace

TServiceControl::TServiceControl(ServiceManager& manager) : FManager(manager) {}

ServiceState TServiceControl::ReadState(const std::string& service) {
  try {
    return FManager.GetState(service);
  } catch (const std::exception&) {
    return ServiceState::Unknown;
  }
}

bool TServiceControl::SvcIsAutoStart(const std::string& service) {
  try {
    return FManager.IsAutoStart(service);
  } catch (const std::exception&) {
    return false;
  }
}

bool TServiceControl::SvcRefusedForSettings(const std::string& service) {
  try {
    return FManager.RefusedForSettings(service);
  } catch (const std::exception&) {
    return false;
  }
}

int TServiceControl::SvcGetState(const std::string& machine, const std::string& service) {
  // A remote machine reads as Unknown without a query.
  if (!machine.empty()) return static_cast<int>(ServiceState::Unknown);
  return static_cast<int>(ReadState(service));
}

TSvcRequest TServiceControl::SvcStart(const std::string& machine, const std::string& service) {
  if (!machine.empty()) return TSvcRequest::Refused;
  try {
    // ReadState maps an exception to Unknown, so a service whose state cannot be read is refused
    // as not stopped.
    if (ReadState(service) != ServiceState::Stopped) return TSvcRequest::Refused;
    return FManager.RequestStart(service) ? TSvcRequest::Accepted : TSvcRequest::Refused;
  } catch (const std::exception&) {
    return TSvcRequest::Refused;
  }
}

TSvcRequest TServiceControl::SvcStop(const std::string& machine, const std::string& service) {
  if (!machine.empty()) return TSvcRequest::Refused;
  try {
    if (FManager.RequestStop(service)) return TSvcRequest::Accepted;
    // Example: a refused stop of a service reading Stopped gives AlreadyDone; a refused stop of
    // one reading Running gives Refused.
    return ReadState(service) == ServiceState::Stopped ? TSvcRequest::AlreadyDone
                                                       : TSvcRequest::Refused;
  } catch (const std::exception&) {
    return TSvcRequest::Refused;
  }
}

ServiceRequestOutcome TServiceControl::SvcOutcome(const std::string& service) {
  try {
    return FManager.RequestOutcome(service);
  } catch (const std::exception&) {
    // An outcome that cannot be read is reported as not yet ended, not as a failure.
    return ServiceRequestOutcome::Pending;
  }
}

bool TServiceControl::SvcKill(const std::string& directory, const std::string& executable,
                              const std::string& service) {
  try {
    const std::string dir = NativePath(directory);
    const std::string tool = dir + "/pskill";
    // True here means only that the tool started, not that any process ended.
    if (IsExecutableFile(tool)) return LaunchDetached(tool, {executable, "-nobanner"}, dir);
    if (FManager.CanKill()) return FManager.Kill(service);
    // The count of signalled processes; zero gives false.
    return KillGatewayProcessesNamed(executable, ZevHome()) > 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace zev
