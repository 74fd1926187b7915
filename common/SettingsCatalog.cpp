/*
 * Joins the four per-key row lists into one table, built on first use, and answers lookups over
 * that table and over the fixed list of four keys. Every lookup is a linear scan that ignores
 * letter case and returns a pointer into static storage, so the result stays valid for the whole
 * run. When two rows would match, the first one wins.
 */
#include "common/SettingsCatalog.h"

#include <vector>

#include "common/SettingsCatalogParts.h"
#include "platform/Ascii.h"

namespace zev {
namespace {

const std::vector<TSetting>& Rows() {
  // A local static is initialised once, even when the first calls come from several threads at the
  // same time. The parts are appended in the order Global, ZEVdistrib, ZEVsa, ZEVSvc, which is the
  // order of kKeys.
  static const std::vector<TSetting> rows = [] {
    std::vector<TSetting> all;
    for (auto part : {catalog::GlobalSettings, catalog::DistributorSettings,
                      catalog::AttendantSettings, catalog::ComServiceSettings}) {
      const std::vector<TSetting> some = part();
      all.insert(all.end(), some.begin(), some.end());
    }
    return all;
  }();
  return rows;
}

constexpr TSettingsKey kKeys[] = {
    {"Global", kEveryProgram, false},
    {"ZEVdistrib", kDistributorProgram, false},
    {"ZEVsa", kAttendantProgram, true},
    {"ZEVSvc", kAttendantProgram, true},
};

}  // namespace

std::span<const TSettingsKey> SettingsKeys() { return kKeys; }

std::span<const TSetting> SettingsCatalog() { return Rows(); }

std::string SettingsKeyPath(std::string_view key) {
  return std::string(kSettingsRoot) + std::string(key);
}

const TSettingsKey* FindSettingsKey(const std::string& keyPath) {
  const std::string normal = NormalizeKeyPath(keyPath);
  for (const TSettingsKey& key : kKeys)
    if (EqualsIgnoreCase(normal, SettingsKeyPath(key.Name))) return &key;
  return nullptr;
}

const TSetting* FindSetting(std::string_view key, std::string_view name) {
  for (const TSetting& s : Rows())
    if (EqualsIgnoreCase(s.Key, key) && EqualsIgnoreCase(s.Name, name)) return &s;
  return nullptr;
}

// Splits at the first backslash and then ignores key: "Global\SmtpListener" looks up SmtpListener
// in Global, whatever key was passed.
const TSetting* ResolveSetting(std::string_view key, std::string_view reference) {
  const size_t slash = reference.find('\\');
  if (slash == std::string_view::npos) return FindSetting(key, reference);
  return FindSetting(reference.substr(0, slash), reference.substr(slash + 1));
}

}  // namespace zev
