// ProcessKiller: ends every process that runs a program of a given name, the way
// the attendant ends a service that no longer answers its control requests.
//
// A process matches when the base name of its executable (the target of
// /proc/<pid>/exe, or /proc/<pid>/comm where that link cannot be read) equals the
// name asked for, ASCII letters compared without case and a trailing ".exe" dropped
// on both sides, so the Windows-style "ZEVdist.exe" names the program "zevdist".
// The calling process is never signalled; zombies (already ended, waiting to be
// reaped) are not counted, since a signal cannot end them again.
//
// Any thread. Never raises.
#pragma once

#include <string>

namespace zev {

// Sends SIGKILL to every matching process this process may signal; returns how
// many were signalled. An empty name matches nothing.
int KillProcessesNamed(const std::string& baseName);

// The name a process is matched by: the base name without a trailing ".exe"
// (ASCII case ignored) and without the " (deleted)" that the kernel appends when the
// program file was replaced while it ran.
std::string ProcessMatchName(const std::string& executablePath);

}  // namespace zev
