// ProcessKiller: ends the processes of this gateway that run a program of a given
// name, the way the attendant ends a service that no longer answers when no service
// manager can do it.
//
// A process matches when the base name of its executable (the target of
// /proc/<pid>/exe, or /proc/<pid>/comm where that link cannot be read) equals the
// name asked for, ASCII letters compared without case and a trailing ".exe" dropped
// on both sides, so the Windows-style "ZEVdist.exe" names the program "zevdist".
// Only processes of this gateway are touched: run by the calling user (effective
// user id) and started with the same state root (ZEV_HOME in /proc/<pid>/environ,
// the default root when it has none), so a second gateway on the machine and other
// users' programs of that name are left alone; a process whose environment cannot
// be read is not known to be ours and is left alone too. The calling process is
// never signalled; zombies (already ended, waiting to be reaped) are not counted,
// since a signal cannot end them again.
//
// Any thread. Never raises.
#pragma once

#include <string>

namespace zev {

// Sends SIGKILL to every matching process of the calling user whose state root is
// home (as ZevHome() gives it); returns how many were signalled. An empty name
// matches nothing.
int KillGatewayProcessesNamed(const std::string& baseName, const std::string& home);

// The name a process is matched by: the base name without a trailing ".exe"
// (ASCII case ignored) and without the " (deleted)" that the kernel appends when the
// program file was replaced while it ran.
std::string ProcessMatchName(const std::string& executablePath);

}  // namespace zev
