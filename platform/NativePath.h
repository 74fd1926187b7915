// NativePath: where the gateway's Windows-style configured paths live on this
// machine. "X:\a\b" becomes "$ZEV_HOME/drives/x/a/b" (drive letter lower-cased);
// a path that starts with "/" stays where it is. In every case each backslash
// becomes a slash: the services append Windows-style parts ("\tmp", "\name.eml")
// to configured directories, native ones included. Stateless, any thread.
#pragma once

#include <string>

namespace zev {

// The state root: $ZEV_HOME, or /var/lib/zevlink when unset or empty.
std::string ZevHome();
// The registry file below the state root.
std::string RegistryPath();
std::string NativePath(const std::string& configured);
// Creates a directory and its parents (like ForceDirectories); true when it exists
// afterwards.
bool ForceDirectories(const std::string& nativeDir);

}  // namespace zev
