// SettingsCatalog: every setting the gateway's programs read from the settings
// store, and the values the daemons write there, as one table of data: key, name,
// registry type, default, when a change takes effect, the kind of value (for the
// checks of SettingsCheck) and one line on what it does. The settings check, the
// warnings of zevreg add and the manual page zevlink-settings(5) all come from it.
//
// The daemons read their keys with their own tables (zevGlobalConfig, DistribConfig,
// SaCONFIG); unit tests beside each of those compare them with this catalogue, name
// by name, type and default, so neither can change alone.
//
// Threads: the tables are built once and never change; any thread may read them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/Registry.h"

namespace zev {

// Where the gateway's keys live below HKLM.
inline constexpr std::string_view kSettingsRoot = "SOFTWARE\\ZU-Dudazida\\";

// The programs, as a set: which of them read a key or fail on a bad value.
inline constexpr unsigned kDistributorProgram = 1;  // zevdist
inline constexpr unsigned kAttendantProgram = 2;    // zevsa
inline constexpr unsigned kEveryProgram = kDistributorProgram | kAttendantProgram;

// What a value is, for checking it.
enum class TSettingKind {
  Boolean,      // DWORD, true when not 0
  Number,       // DWORD
  Text,         // any text
  Port,         // TCP port 1-65535, as a DWORD or as decimal text
  AddressList,  // IPv4 allow-list: items a.b.c.d, a part may be "*"
  Address,      // one IPv4 address, or empty
  HostPort,     // "host:port"
  Url,          // http:// or https:// URL
  Directory,    // a folder the programs create and write
  Path,         // a folder the programs only read, or only carry
  RulesFile,    // a file name inside ConfigPath
};

// When a changed value takes effect.
enum class TSettingEffect {
  Start,    // at the next start of the programs that use it
  Reload,   // at their next reload of the settings, without a restart
  Carried,  // read and held, but nothing in these programs depends on it
  Written,  // written by the daemons (version, heartbeat, queue counts), not set
};

struct TSetting {
  std::string_view Key;        // key below kSettingsRoot: "Global", "ZEVdistrib", "ZEVsa", "ZEVSvc"
  std::string_view Name;       // value name, spelt as the programs read it
  RegType Type = RegType::Sz;  // Dword or Sz (a REG_EXPAND_SZ reads as Sz)
  // Absent value: this text (a DWORD as decimal). With DerivedFrom: the suffix
  // added to that setting's value.
  std::string_view Default;
  TSettingKind Kind = TSettingKind::Text;
  TSettingEffect Effect = TSettingEffect::Carried;
  std::string_view Description;
  // The setting a derived default is made from: a name of the same key, or
  // "Key\Name" for another key.
  std::string_view DerivedFrom;
  // A boolean setting ("Name" or "Key\Name") without which this one is not used.
  std::string_view Switch;
  unsigned Needs = 0;     // programs that fail or misbehave on a bad value
  bool Required = false;  // no default: an absent value fails the read
  bool Secret = false;    // never shown

  constexpr TSetting NeededBy(unsigned programs) const {
    TSetting s = *this;
    s.Needs = programs;
    return s;
  }
  constexpr TSetting UsedWith(std::string_view flag) const {
    TSetting s = *this;
    s.Switch = flag;
    return s;
  }
  constexpr TSetting From(std::string_view base) const {
    TSetting s = *this;
    s.DerivedFrom = base;
    return s;
  }
  constexpr TSetting AsSecret() const {
    TSetting s = *this;
    s.Secret = true;
    return s;
  }
};

// A key of the gateway the programs read.
struct TSettingsKey {
  std::string_view Name;  // below kSettingsRoot
  unsigned ReadBy;        // programs that read it whole at start and reload
  bool MustExist;         // a missing key stops those programs' start
};

// The four keys, in the order the programs read them.
std::span<const TSettingsKey> SettingsKeys();
// Every setting and written value, key by key, each key in reading order.
std::span<const TSetting> SettingsCatalog();
// The key's full path below HKLM: "SOFTWARE\ZU-Dudazida\Global".
std::string SettingsKeyPath(std::string_view key);
// The known key a full key path names (any letter case, separators folded), or
// nullptr.
const TSettingsKey* FindSettingsKey(const std::string& keyPath);
// The setting of a key by name, ignoring case as the store does; nullptr when the
// key does not hold such a setting.
const TSetting* FindSetting(std::string_view key, std::string_view name);
// A setting reference ("Name" in key, or "Key\Name") resolved; nullptr when unknown.
const TSetting* ResolveSetting(std::string_view key, std::string_view reference);

}  // namespace zev
