// NativePath: where the gateway's Windows-style configured paths live on this
// machine. "X:\a\b" becomes "$ZEV_HOME/drives/x/a/b" (drive letter lower-cased);
// a path that starts with "/" stays where it is. In every case each backslash
// becomes a slash: the services append Windows-style parts ("\tmp", "\name.eml")
// to configured directories, native ones included.
//
// Below a drive, letter case does not matter, as on the file system the paths were
// written for: one value says "C:\Zevlink\Work", another "c:\zevlink\work\monitor",
// and both must name one folder. Each part that exists is used in the spelling it
// exists in (ASCII letters compared without case); a part that does not exist yet is
// used as given, so a new folder is created as configured. Where several entries
// match one part (possible here, not on Windows), the one spelled exactly as given
// wins, otherwise the first in byte order ("Work" before "work"). Native and
// relative paths are used exactly as given.
//
// Thread-safe. Folders found are remembered process-wide, so a mapping costs one
// stat() of the deepest part; a remembered folder that has gone is looked up again.
#pragma once

#include <string>

namespace zev {

// The state root: $ZEV_HOME, or /var/lib/zevlink when unset or empty.
std::string ZevHome();
// The state root a ZEV_HOME value names: the value, or /var/lib/zevlink when it is
// unset (nullptr) or empty.
std::string ZevHomeFor(const char* value);
// The registry file below the state root.
std::string RegistryPath();
std::string NativePath(const std::string& configured);
// NativePath for a file whose name another program chooses (a trace file): when no
// entry has the name as spelled, an entry of its folder that matches it ignoring
// case, as on the file system the name was written for. The folder itself is used
// as NativePath gives it.
std::string NativeFileIgnoringCase(const std::string& configured);
// Creates a directory and its parents (like ForceDirectories); true when it exists
// afterwards.
bool ForceDirectories(const std::string& nativeDir);

}  // namespace zev
