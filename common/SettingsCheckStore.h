// SettingsCheckStore: the gateway's keys as the store holds them, read once,
// and the value each setting has in force: its stored value when that has the
// type the programs read, otherwise its default (a derived default made from its
// base's value in force). For the settings check and its listing only.
//
// Threads: one object per check. Failure: the constructor raises RegistryReadError
// when the store cannot be read.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/SettingsCatalog.h"
#include "platform/Registry.h"

namespace zev {

class TStoredSettings {
 public:
  // Reads the keys that programs read (Global always among them); the others count
  // as missing.
  TStoredSettings(Registry& reg, unsigned programs);

  bool KeyExists(std::string_view key) const;
  // The key's values as stored, sorted by name; empty for a missing key.
  const std::vector<RegValue>& Values(std::string_view key) const;
  // The stored value of the setting, of whatever type; nullptr when absent.
  const RegValue* Stored(const TSetting& setting) const;
  // The value in force, as text (a DWORD in decimal).
  std::string Effective(const TSetting& setting) const;
  // The value the setting would have if it were absent.
  std::string WhenAbsent(const TSetting& setting) const;
  // False when the setting's switch is a boolean that is off.
  bool SwitchOn(const TSetting& setting) const;

 private:
  struct TKeyValues {
    bool Exists = false;
    std::vector<RegValue> Values;
  };
  const TKeyValues* Find(std::string_view key) const;

  std::map<std::string, TKeyValues> FKeys;  // by lower-case key name
};

// True when the programs can read value as the setting's type (REG_EXPAND_SZ
// counts as REG_SZ).
bool FitsType(const TSetting& setting, const RegValue& value);
// A stored value as text: a DWORD in decimal, strings as they are, other types as
// their hex bytes.
std::string StoredText(const RegValue& value);

}  // namespace zev
