/*
 * Reads the gateway's keys once into a map by lower-case key name and answers, from that snapshot,
 * each setting's stored value, value in force and absent value. Effective and WhenAbsent call each
 * other through a setting's DerivedFrom base, so a derived default is the base's value in force
 * followed by the setting's own default. SwitchOn resolves a setting's switch through Effective
 * the same way.
 */
#include "common/SettingsCheckStore.h"

#include <cstdio>
#include <filesystem>

#include "platform/Ascii.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

// Read after the global table: the stored folder counts only when it exists.
constexpr std::string_view kExistingFolderOnly = "SvcApiLogPath";

}  // namespace

bool FitsType(const TSetting& setting, const RegValue& value) {
  // A DWORD setting takes only REG_DWORD; every other setting takes either string type, so e.g.
  // REG_QWORD or REG_MULTI_SZ never fits.
  if (setting.Type == RegType::Dword) return value.Type == RegType::Dword;
  return value.Type == RegType::Sz || value.Type == RegType::ExpandSz;
}

std::string StoredText(const RegValue& value) {
  switch (value.Type) {
    case RegType::Sz:
    case RegType::ExpandSz:
      return value.Text;
    case RegType::Dword:
    case RegType::Qword:
      return std::to_string(value.Number);
    case RegType::MultiSz: {
      std::string text;
      // Lines are joined by the two characters backslash and 0, so lines a and b give a\0b.
      for (const std::string& line : value.Lines) text += (text.empty() ? "" : "\\0") + line;
      return text;
    }
    // Any other type gives lower-case hex pairs: bytes 0x0a and 0xff give 0aff.
    default: {
      std::string hex;
      for (uint8_t byte : value.Bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
      }
      return hex;
    }
  }
}

TStoredSettings::TStoredSettings(Registry& reg, unsigned programs) {
  for (const TSettingsKey& key : SettingsKeys()) {
    if (!(key.ReadBy & programs)) continue;
    // operator[] creates the entry even for a missing key, which then has Exists false and no
    // values.
    TKeyValues& values = FKeys[LowerAscii(key.Name)];
    const std::string path = SettingsKeyPath(key.Name);
    values.Exists = reg.KeyExists(path);
    if (values.Exists) values.Values = reg.Values(path);
  }
}

const TStoredSettings::TKeyValues* TStoredSettings::Find(std::string_view key) const {
  const auto it = FKeys.find(LowerAscii(key));
  return it == FKeys.end() ? nullptr : &it->second;
}

bool TStoredSettings::KeyExists(std::string_view key) const {
  const TKeyValues* values = Find(key);
  return values && values->Exists;
}

const std::vector<RegValue>& TStoredSettings::Values(std::string_view key) const {
  static const std::vector<RegValue> none;
  const TKeyValues* values = Find(key);
  return values ? values->Values : none;
}

const RegValue* TStoredSettings::Stored(const TSetting& setting) const {
  // A linear scan that ignores case; the first match wins.
  for (const RegValue& value : Values(setting.Key))
    if (EqualsIgnoreCase(value.Name, setting.Name)) return &value;
  return nullptr;
}

std::string TStoredSettings::Effective(const TSetting& setting) const {
  const RegValue* value = Stored(setting);
  if (!value || !FitsType(setting, *value)) return WhenAbsent(setting);
  // The stored folder must exist now; otherwise the absent value is in force.
  if (setting.Name == kExistingFolderOnly) {
    std::error_code ec;
    if (!std::filesystem::is_directory(NativePath(value->Text), ec)) return WhenAbsent(setting);
  }
  return StoredText(*value);
}

std::string TStoredSettings::WhenAbsent(const TSetting& setting) const {
  // A base that does not resolve falls back to the plain default.
  if (!setting.DerivedFrom.empty())
    if (const TSetting* base = ResolveSetting(setting.Key, setting.DerivedFrom))
      return Effective(*base) + std::string(setting.Default);
  return std::string(setting.Default);
}

bool TStoredSettings::SwitchOn(const TSetting& setting) const {
  if (setting.Switch.empty()) return true;
  const TSetting* flag = ResolveSetting(setting.Key, setting.Switch);
  // Off only when the switch's value in force is exactly "0"; a switch the catalogue does not
  // resolve counts as on.
  return !flag || Effective(*flag) != "0";
}

}  // namespace zev
