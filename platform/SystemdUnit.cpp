/*
 * Builds a service's systemd unit file from its packaged unit text and installs or removes it.
 * InstallSystemdUnit takes this program's path from /proc/self/exe and the account owning
 * ZevHome() from OwnerOf, has SystemdUnitText rewrite the packaged lines with them, and writes the
 * result into UnitDir() before asking systemctl to reload and enable the unit.
 * UninstallSystemdUnit disables and stops the unit, deletes its file and reloads. Each systemctl
 * step is skipped when systemd is not the running init or systemctl is not on the PATH, so then
 * only the file is written or removed.
 */
#include "platform/SystemdUnit.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/NativePath.h"
#include "platform/PackagedUnits.h"
#include "platform/Process.h"

namespace zev {
namespace {

constexpr std::string_view kExecStart = "ExecStart=";
constexpr std::string_view kExecStartPre = "ExecStartPre=";
constexpr std::string_view kHomeSetting = "Environment=ZEV_HOME=";
constexpr std::string_view kWritablePaths = "ReadWritePaths=";
constexpr std::string_view kUser = "User=";
constexpr std::string_view kGroup = "Group=";

std::string UnitDir() {
  const char* env = std::getenv("ZEV_SYSTEMD_UNIT_DIR");
  // An unset or empty ZEV_SYSTEMD_UNIT_DIR both fall back to /etc/systemd/system.
  return (env && *env) ? env : "/etc/systemd/system";
}

std::string UnitPath(const Service& s) { return UnitDir() + "/" + s.ProgramName() + ".service"; }

// systemctl only matters when systemd is the running init; elsewhere (a container,
// a build machine) writing the file is all that can be done.
bool SystemdRunning() { return access("/run/systemd/system", F_OK) == 0; }

void Systemctl(const std::vector<std::string>& args, bool silent) {
  // Nothing is returned, so a systemctl that fails or is skipped never fails an install or
  // uninstall; silent only hides its output when the exit code is non-zero.
  if (!SystemdRunning() || !ProgramInPath("systemctl")) return;
  std::vector<std::string> argv{"systemctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessResult r = RunProgram(argv);
  if (!silent && r.ExitCode != 0) std::cerr << r.Output;
}

}  // namespace

TUnitAccount OwnerOf(const std::string& folder) {
  struct stat st {};
  // A folder that cannot be stat'ed or that root owns gives an empty account, which makes
  // SystemdUnitText drop the User= and Group= lines.
  if (::stat(folder.c_str(), &st) != 0 || st.st_uid == 0) return {};
  TUnitAccount account;
  // With no passwd or group entry, the numeric id is written as the name instead.
  if (const passwd* pw = ::getpwuid(st.st_uid)) account.User = pw->pw_name;
  else account.User = std::to_string(st.st_uid);
  if (const group* gr = ::getgrgid(st.st_gid)) account.Group = gr->gr_name;
  else account.Group = std::to_string(st.st_gid);
  return account;
}

std::optional<std::string> SystemdUnitText(const Service& service, const std::string& executable,
                                           const std::string& zevHome,
                                           const TUnitAccount& account) {
  const std::string program = service.ProgramName();
  // The first packaged unit whose Program matches is used; when none matches, the result is
  // nullopt.
  for (const TPackagedUnit& unit : kPackagedUnits) {
    if (unit.Program != program) continue;
    std::istringstream in{std::string(unit.Text)};
    std::string text, line;
    while (std::getline(in, line)) {
      // Lines are matched by prefix and replaced whole, so any arguments on the packaged
      // ExecStart= line are dropped. "ExecStartPre=" does not match kExecStart, because its
      // character after "ExecStart" is 'P', not '='. The "-" before the pre-start command tells
      // systemd to ignore its failure.
      if (line.starts_with(kExecStart)) line = std::string(kExecStart) + executable;
      if (line.starts_with(kExecStartPre))
        line = std::string(kExecStartPre) + "-" + executable + " --check";
      if (line.starts_with(kHomeSetting)) line = std::string(kHomeSetting) + zevHome;
      if (line.starts_with(kWritablePaths)) line = std::string(kWritablePaths) + zevHome;
      if (line.starts_with(kUser) || line.starts_with(kGroup)) {
        // An empty User drops both lines, Group included, whatever Group holds.
        if (account.User.empty()) continue;
        line = line.starts_with(kUser) ? std::string(kUser) + account.User
                                       : std::string(kGroup) + account.Group;
      }
      // Each line is rejoined with '\n', so the text always ends with one even if the packaged
      // text did not.
      text += line + '\n';
    }
    return text;
  }
  return std::nullopt;
}

Status InstallSystemdUnit(const Service& service, bool silent) {
  std::error_code ec;
  // The link /proc/self/exe names the running binary, which becomes ExecStart.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Status::Error("cannot find this program's path: " + ec.message());
  const std::string home = ZevHome();
  const auto text = SystemdUnitText(service, exe.string(), home, OwnerOf(home));
  if (!text) return Status::Error("no systemd unit is packaged for " + service.ProgramName());
  const std::string path = UnitPath(service);
  {
    // The inner block closes the stream, flushing it, before systemctl reads the file; trunc
    // replaces an earlier unit entirely.
    std::ofstream out(path, std::ios::trunc);
    out << *text;
    if (!out) return Status::FromErrno("cannot write " + path, errno);
  }
  // The reload comes before enable so that systemd knows the new or changed file.
  Systemctl({"daemon-reload"}, silent);
  Systemctl({"enable", service.ProgramName() + ".service"}, silent);
  if (!silent) std::cout << "Service " << service.Name() << " installed as " << path << "\n";
  return Status::Ok();
}

Status UninstallSystemdUnit(const Service& service, bool silent) {
  const std::string path = UnitPath(service);
  // Without a unit file nothing is disabled, and the call reports an error.
  if (!std::filesystem::exists(path)) return Status::Error("no unit installed at " + path);
  // disable --now also stops the running service, and runs while the unit file still exists.
  Systemctl({"disable", "--now", service.ProgramName() + ".service"}, silent);
  std::error_code ec;
  if (!std::filesystem::remove(path, ec)) return Status::Error("cannot remove " + path);
  // The reload after removal makes systemd drop the deleted unit.
  Systemctl({"daemon-reload"}, silent);
  if (!silent) std::cout << "Service " << service.Name() << " removed\n";
  return Status::Ok();
}

}  // namespace zev
