// RegKeyName: key names as operators type them ("HKLM\SOFTWARE\X",
// "HKEY_LOCAL_MACHINE\SOFTWARE\X", root in any letter case) and as .reg files write
// them, mapped to the store's paths below HKEY_LOCAL_MACHINE. The store has only that
// root, so every other root is refused. Stateless, any thread.
#pragma once

#include <string>

#include "platform/Status.h"

namespace zev {

inline constexpr char kRootKeyName[] = "HKEY_LOCAL_MACHINE";

// Parses a rooted key name into the normalized path below the root ("" for the root
// itself). Returns an error saying why for another root, a remote machine or a name
// without a root; relative is then unchanged.
Status ParseRootedKey(const std::string& name, std::string* relative);
// The gateway's key, where the daemons read their settings, and the key a 32-bit
// install on 64-bit Windows keeps them in instead (so its .reg exports name it).
inline constexpr char kGatewayKey[] = "SOFTWARE\\ZU-Dudazida";
inline constexpr char kWow64GatewayKey[] = "SOFTWARE\\WOW6432Node\\ZU-Dudazida";
// When relative is kWow64GatewayKey or a key below it (any letter case), makes it
// the same key below kGatewayKey and returns true; otherwise leaves it.
bool MapWow64GatewayKey(std::string* relative);
// "HKEY_LOCAL_MACHINE\" + relative, or the root name alone for "".
std::string FullKeyName(const std::string& relative);
// The path of subkey name below parent ("" is the root).
std::string ChildKey(const std::string& parent, const std::string& name);

}  // namespace zev
