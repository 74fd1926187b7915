// NativePath: where the gateway's Windows-style configured paths live on this
// machine. "X:\a\b" becomes "$ZEV_HOME/drives/x/a/b" (drive letter lower-cased,
// every backslash a slash); a path that starts with "/" is used as it is; any
// other text only has its backslashes turned into slashes. Stateless, any thread.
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
