// SettingsCheckValues: the checks of one value by its kind, each giving the causes
// it finds as texts for a finding ("99999 is no port (1-65535)"); none when the
// value is fine. They accept what the programs' own readers accept: the console's
// port text, the console's allow-list matching (common/ksLib2), an address as the
// SMTP listener binds it (inet_pton), a folder as the distributor creates it.
//
// Stateless; any thread. The folder check looks at the file system, never changes it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/SettingsCatalog.h"
#include "platform/Registry.h"

namespace zev {

// The causes of a value of the setting's type, by the setting's kind. Folders and
// rules files are left to the checks below, which need more than the value.
std::vector<std::string> ValueProblems(TSettingKind kind, const RegValue& value);

// The allow-list's items that match no address, or another one than they name.
std::vector<std::string> AddressListProblems(const std::string& list);

// Why the folder a configured path names cannot be created or written: it exists
// but is no folder or is not writable, or the nearest existing folder above it is
// not writable. nullopt when it exists and is writable, or can be created.
std::optional<std::string> FolderProblem(const std::string& configured);

// The case-insensitive edit distance of two names.
size_t NameDistance(std::string_view a, std::string_view b);

}  // namespace zev
