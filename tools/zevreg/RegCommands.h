// RegCommands: the zevreg commands (query, add, delete, import, export) run against
// an open Registry, with reg.exe's texts. Keys are paths below HKEY_LOCAL_MACHINE
// (see RegKeyName). Output goes through TCommandIo so tests can call the commands
// directly. Each returns the process exit code: 0 done; 1 not done (key or value
// missing, data that does not fit the type, not confirmed, a store or file error),
// with the reason written to io.Err. A command that would overwrite or delete asks
// through io.Confirm unless forced. One thread; the Registry serialises its calls.
#pragma once

#include <optional>
#include <string>

#include "platform/Registry.h"
#include "platform/Status.h"
#include "tools/zevreg/RegCommandIo.h"

namespace zev {

struct TQueryArgs {
  std::string Key;
  std::optional<std::string> Value;  // /v NAME, or "" for /ve; none: the whole key
  bool Recurse = false;              // /s
};

struct TAddArgs {
  std::string Key;
  std::optional<std::string> Value;  // /v NAME, or "" for /ve; none: only create the key
  RegType Type = RegType::Sz;
  std::string Data;
  std::string Separator = "\\0";  // between REG_MULTI_SZ strings in Data
  bool Force = false;
};

struct TDeleteArgs {
  std::string Key;
  std::optional<std::string> Value;  // /v NAME, or "" for /ve; none: the key tree
  bool AllValues = false;            // /va: every value of the key, not its subkeys
  bool Force = false;
};

struct TExportArgs {
  std::string Key;
  std::string File;
  bool Force = false;  // /y: overwrite an existing file without asking
};

int QueryCommand(Registry& reg, const TQueryArgs& args, TCommandIo& io);
// Warns on io.Err, after storing, about a value the gateway's services would not
// read as stored (SettingsCheck's CheckValueToStore); the exit code stays 0.
int AddCommand(Registry& reg, const TAddArgs& args, TCommandIo& io);
int DeleteCommand(Registry& reg, const TDeleteArgs& args, TCommandIo& io);
// All or nothing: a bad line or a failing change leaves the store as it was. Keys
// below HKLM\SOFTWARE\WOW6432Node\ZU-Dudazida go to HKLM\SOFTWARE\ZU-Dudazida,
// said on io.Err.
int ImportCommand(Registry& reg, const std::string& file, TCommandIo& io);
int ExportCommand(Registry& reg, const TExportArgs& args, TCommandIo& io);

// The value add writes from /t, /d and /s: DWORD decimal or 0x hex within 32 bits,
// BINARY as hex digits, MULTI_SZ split at the separator. Error for data that does
// not fit the type; value is then unchanged.
Status ValueFromCommandData(const std::string& name, RegType type, const std::string& data,
                            const std::string& separator, RegValue* value);
// The data column of query: DWORD as 0x hex, binary as hex digits, MULTI_SZ joined
// with \0.
std::string QueryDataText(const RegValue& value);

}  // namespace zev
