// SettingsCatalogParts: the catalogue's rows key by key (one file each) and the
// short constructors they are written with. Only the catalogue's own files include
// this header.
#pragma once

#include <string_view>
#include <vector>

#include "common/SettingsCatalog.h"

namespace zev::catalog {

using K = TSettingKind;
inline constexpr TSettingEffect kStart = TSettingEffect::Start;
inline constexpr TSettingEffect kReload = TSettingEffect::Reload;
inline constexpr TSettingEffect kCarried = TSettingEffect::Carried;
inline constexpr unsigned kDist = kDistributorProgram;
inline constexpr unsigned kSa = kAttendantProgram;

// A setting of a type and kind, without switch, base or needs.
constexpr TSetting Row(std::string_view key, std::string_view name, RegType type,
                       std::string_view def, TSettingKind kind, TSettingEffect effect,
                       std::string_view what) {
  TSetting s;
  s.Key = key;
  s.Name = name;
  s.Type = type;
  s.Default = def;
  s.Kind = kind;
  s.Effect = effect;
  s.Description = what;
  return s;
}
// A DWORD setting of a kind (Number, Port, Boolean).
constexpr TSetting Dword(std::string_view key, std::string_view name, std::string_view def,
                         TSettingKind kind, TSettingEffect effect, std::string_view what) {
  return Row(key, name, RegType::Dword, def, kind, effect, what);
}
constexpr TSetting Flag(std::string_view key, std::string_view name, bool def,
                        TSettingEffect effect, std::string_view what) {
  return Dword(key, name, def ? "1" : "0", TSettingKind::Boolean, effect, what);
}
// A string setting of a kind (Text, Port, Directory, ...).
constexpr TSetting Sz(std::string_view key, std::string_view name, std::string_view def,
                      TSettingKind kind, TSettingEffect effect, std::string_view what) {
  return Row(key, name, RegType::Sz, def, kind, effect, what);
}
// A value the daemons write into the global key.
constexpr TSetting Written(std::string_view name, RegType type, std::string_view what) {
  return Row("Global", name, type, "",
             type == RegType::Dword ? TSettingKind::Number : TSettingKind::Text,
             TSettingEffect::Written, what);
}

std::vector<TSetting> GlobalSettings();
std::vector<TSetting> DistributorSettings();
std::vector<TSetting> AttendantSettings();
std::vector<TSetting> ComServiceSettings();

}  // namespace zev::catalog
