// SettingsCheck: checks the settings store against the catalogue (SettingsCatalog)
// before a program runs on it, and lists the settings in force.
//
// What is checked, for the keys the given programs read:
// - a key a program cannot start without (ZEVsa, ZEVSvc) that is missing, and a
//   required value that is absent;
// - a value of another type than the programs read (they refuse to start on it);
// - a name no program reads, with the nearest known one ("did you mean ...?");
// - ports outside 1-65535 (DWORD ports and the text ports alike), an IPv4 address
//   that is none, items of an allow-list that match no address or another one than
//   they name (the console's own matching decides), host:port and URL syntax;
// - folders (configured, derived or default) that cannot be created or written,
//   through NativePath; the SMTP rules file when it is named or switched on but
//   missing; an SvcApiLogPath that names no folder.
// A problem is an error when a program of the set fails or misbehaves on it (as
// the catalogue's Needs says) and the setting is switched on; otherwise, and for
// allow-list items, URLs and unknown names, it is a warning.
//
// Nothing is written or created. Threads: any; each call reads the store afresh.
// Failure: a store that cannot be read raises RegistryReadError (from Registry).
#pragma once

#include <string>
#include <vector>

#include "platform/Registry.h"

namespace zev {

enum class TSeverity { Warning, Error };

struct TFinding {
  TSeverity Severity = TSeverity::Warning;
  std::string Key;   // "Global", "ZEVdistrib", ...
  std::string Name;  // value name as stored; empty for the key itself
  std::string Text;  // the cause, e.g. "99999 is no port (1-65535)"

  bool operator==(const TFinding&) const = default;
};

// "error: Global\SmtpListenerPort: 99999 is no port (1-65535)".
std::string FindingText(const TFinding& finding);
bool HasErrors(const std::vector<TFinding>& findings);

// Every finding of the keys that programs (kDistributorProgram, ...) read, key by
// key in reading order.
std::vector<TFinding> CheckSettings(Registry& reg, unsigned programs);

// What zevreg add should say about storing value under keyPath (a path below HKLM):
// an unknown name in a key of the gateway, a type the programs do not read, a value
// its kind does not allow. All warnings; none for keys outside the gateway's.
std::vector<TFinding> CheckValueToStore(const std::string& keyPath, const RegValue& value);

// The settings in force, one "Key\Name = value" line each, key by key, names in
// alphabetical order. Without all: only the values set in the store to something
// else than the value they have when absent. Secrets show as "(set)", never in
// clear.
std::vector<std::string> EffectiveSettings(Registry& reg, unsigned programs, bool all);

}  // namespace zev
