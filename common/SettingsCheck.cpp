/*
 * Checks the stored settings of the keys a set of programs reads against the catalogue, and lists
 * the values in force. CheckSettings builds a TChecker. Its TStoredSettings reads every relevant
 * key once; Run then walks the keys in SettingsKeys order. For each key it first judges every
 * stored value (unknown name, wrong type), then every catalogued setting of the key (required,
 * folder, rules file, value syntax). Folder checks share FFailedFolders, so the skip of a derived
 * folder only takes effect when its base was checked earlier in catalogue order. CheckValueToStore
 * applies the same name, type and value tests to one value, all as warnings.
 */
#include "common/SettingsCheck.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/SettingsCatalog.h"
#include "common/SettingsCheckStore.h"
#include "common/SettingsCheckValues.h"
#include "platform/Ascii.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

// A stored value of this setting is checked only for naming an existing folder, since the store
// falls back to its derived default otherwise.
constexpr std::string_view kExistingFolderOnly = "SvcApiLogPath";

// "did you mean X?" for a name this close to a known one of the key, or the key
// that knows the name.
std::string UnknownNameText(std::string_view key, std::string_view name) {
  // Scans the whole catalogue, skipping Written settings; a setting of another key with exactly
  // this name (ignoring case) returns at once, naming that key, before any suggestion is made.
  std::string text = "no program reads it from " + std::string(key);
  const TSetting* nearest = nullptr;
  // Strict upper bound on the edit distance, never below 3: a 16-character name gives max(2, 4) +
  // 1 = 5, so distances up to 4 are suggested; a 6-character name gives 3, so up to 2.
  size_t best = std::max<size_t>(2, name.size() / 4) + 1;
  for (const TSetting& s : SettingsCatalog()) {
    if (s.Effect == TSettingEffect::Written) continue;
    if (!EqualsIgnoreCase(s.Key, key)) {
      if (EqualsIgnoreCase(s.Name, name))
        return text + "; " + std::string(s.Name) + " is a setting of " + std::string(s.Key);
      continue;
    }
    // The strict < keeps the first of equally near names in catalogue order.
    if (const size_t d = NameDistance(s.Name, name); d < best) {
      best = d;
      nearest = &s;
    }
  }
  return nearest ? text + "; did you mean " + std::string(nearest->Name) + "?" : text;
}

// The stored type comes first, then the type the catalogue says the programs read.
std::string TypeText(const TSetting& setting, const RegValue& value) {
  return RegTypeName(value.Type) + ", but read as " + RegTypeName(setting.Type);
}

// Holds one snapshot of the store for a single Run; Run moves the findings out, so each object
// yields its findings once.
class TChecker {
 public:
  TChecker(Registry& reg, unsigned programs) : FStore(reg, programs), FPrograms(programs) {}

  std::vector<TFinding> Run() {
    // Keys outside the program set are skipped, as the store did not read them either.
    for (const TSettingsKey& key : SettingsKeys())
      if (key.ReadBy & FPrograms) CheckKey(key);
    return std::move(FFindings);
  }

 private:
  void Add(TSeverity severity, const TSetting& s, const std::string& name, std::string text) {
    FFindings.push_back({severity, std::string(s.Key), name, std::move(text)});
  }
  // Error when a program of the set fails or misbehaves on it and it is switched on.
  TSeverity Weight(const TSetting& s) const {
    // A setting without a switch counts as on, since SwitchOn returns true for it.
    return (s.Needs & FPrograms) && FStore.SwitchOn(s) ? TSeverity::Error : TSeverity::Warning;
  }

  void CheckKey(const TSettingsKey& key) {
    // A missing key of the others reads as empty: every setting at its default.
    if (key.MustExist && !FStore.KeyExists(key.Name)) {
      // A required key that is missing gives one key-level finding with an empty Name, and none of
      // its values is checked.
      FFindings.push_back({TSeverity::Error, std::string(key.Name), "",
                           "the key HKLM\\" + SettingsKeyPath(key.Name) + " does not exist"});
      return;
    }
    for (const RegValue& value : FStore.Values(key.Name)) {
      if (value.Name.empty()) continue;  // the key's default value: nobody reads it
      // First pass, by stored value: type mismatches are reported here as errors, which is why
      // CheckSetting later returns early on them.
      const TSetting* s = FindSetting(key.Name, value.Name);
      if (!s)
        FFindings.push_back({TSeverity::Warning, std::string(key.Name), value.Name,
                             UnknownNameText(key.Name, value.Name)});
      else if (s->Effect != TSettingEffect::Written && !FitsType(*s, value))
        Add(TSeverity::Error, *s, value.Name, TypeText(*s, value));
    }
    // Second pass, by catalogued setting, stored or not, so that defaults, derived folders and
    // required values are judged too.
    for (const TSetting& s : SettingsCatalog())
      if (EqualsIgnoreCase(s.Key, key.Name) && s.Effect != TSettingEffect::Written) CheckSetting(s);
  }

  void CheckSetting(const TSetting& s) {
    const RegValue* stored = FStore.Stored(s);
    if (s.Required && !stored)
      return Add(TSeverity::Error, s, std::string(s.Name), "required, but absent");
    if (stored && !FitsType(s, *stored)) return;  // named above
    // Findings carry the name as stored, with its casing, falling back to the catalogue name when
    // the value is absent.
    const std::string name = stored ? stored->Name : std::string(s.Name);
    if (s.Kind == TSettingKind::Directory) {
      CheckFolder(s, stored, name);
    } else if (s.Kind == TSettingKind::RulesFile) {
      CheckRulesFile(s, name);
    } else if (stored && s.Name == kExistingFolderOnly) {
      CheckExistingFolder(s, *stored);
    } else if (stored) {
      // Port and address problems are weighed by Weight; every other kind, e.g. URLs and
      // allow-lists, is a warning.
      const TSeverity severity = s.Kind == TSettingKind::Port || s.Kind == TSettingKind::Address
                                     ? Weight(s)
                                     : TSeverity::Warning;
      for (std::string& problem : ValueProblems(s.Kind, *stored)) Add(severity, s, name, problem);
    }
  }

  // Defaults and derived folders are created too: checked as they are in force. A
  // folder derived below one that failed is not named again.
  void CheckFolder(const TSetting& s, const RegValue* stored, const std::string& name) {
    // The skip applies only to an absent value whose base folder already failed; a stored value is
    // always checked on its own.
    if (!stored && FFailedFolders.count(std::string(s.DerivedFrom))) return;
    // Checks the folder in force, which for a derived folder is the base's value in force plus
    // this setting's default.
    if (auto problem = FolderProblem(FStore.Effective(s))) {
      // Recorded under this setting's name so that settings derived from it can be skipped later.
      FFailedFolders.insert(std::string(s.Name));
      Add(Weight(s), s, name, *problem);
    }
  }

  void CheckRulesFile(const TSetting& s, const std::string& name) {
    const std::string file = FStore.Effective(s);
    const bool on = FStore.SwitchOn(s);
    // With no file in force, only a switched-on setting is a problem; off and unnamed is fine.
    if (file.empty()) {
      if (on) Add(Weight(s), s, name, std::string(s.Switch) + " is on, but no rules file is named");
      return;
    }
    const TSetting* folder = FindSetting("Global", "ConfigPath");
    // The file is taken relative to the ConfigPath in force, joined with a backslash before
    // NativePath converts it.
    const std::string configured = (folder ? FStore.Effective(*folder) : "") + "\\" + file;
    const std::string native = NativePath(configured);
    std::error_code ec;
    // The error-code overload makes an unreadable path count as missing instead of throwing.
    if (!std::filesystem::is_regular_file(native, ec))
      Add(Weight(s), s, name,
          "the rules file " + configured + " (" + native + ") does not exist" +
              (on ? "" : "; " + std::string(s.Switch) + " is off"));
  }

  void CheckExistingFolder(const TSetting& s, const RegValue& stored) {
    std::error_code ec;
    // As above, an unreadable path counts as no folder rather than throwing.
    if (std::filesystem::is_directory(NativePath(stored.Text), ec)) return;
    Add(TSeverity::Warning, s, stored.Name,
        "'" + stored.Text + "' is no existing folder; " + std::string(s.DerivedFrom) + " (" +
            FStore.WhenAbsent(s) + ") is used instead");
  }

  TStoredSettings FStore;
  unsigned FPrograms;
  std::vector<TFinding> FFindings;
  std::set<std::string> FFailedFolders;
};

// Listing text: a secret shows only whether it is set or defaulted, a mistyped value shows its
// stored type and raw text, and anything else shows the value in force.
std::string Shown(const TSetting& s, const TStoredSettings& store) {
  const RegValue* stored = store.Stored(s);
  // A secret with no stored value and an empty default shows nothing.
  if (s.Secret) return stored ? "(set)" : s.Default.empty() ? "" : "(default)";
  if (stored && !FitsType(s, *stored))
    return "(" + RegTypeName(stored->Type) + ") " + StoredText(*stored);
  return store.Effective(s);
}

}  // namespace

std::string FindingText(const TFinding& f) {
  // A key-level finding has an empty Name, so the backslash is left out.
  return std::string(f.Severity == TSeverity::Error ? "error: " : "warning: ") + f.Key +
         (f.Name.empty() ? "" : "\\" + f.Name) + ": " + f.Text;
}

bool HasErrors(const std::vector<TFinding>& findings) {
  return std::any_of(findings.begin(), findings.end(),
                     [](const TFinding& f) { return f.Severity == TSeverity::Error; });
}

std::vector<TFinding> CheckSettings(Registry& reg, unsigned programs) {
  // A fresh checker per call, so each call reads the store anew.
  return TChecker(reg, programs).Run();
}

std::vector<TFinding> CheckValueToStore(const std::string& keyPath, const RegValue& value) {
  const TSettingsKey* key = FindSettingsKey(keyPath);
  // Paths outside the gateway's keys, and the key's unnamed default value, give no findings.
  if (!key || value.Name.empty()) return {};
  const std::string keyName(key->Name);
  const TSetting* s = FindSetting(key->Name, value.Name);
  if (!s)
    return {{TSeverity::Warning, keyName, value.Name, UnknownNameText(key->Name, value.Name)}};
  // Settings of effect Written get no type or value check here, as in the full check.
  if (s->Effect == TSettingEffect::Written) return {};
  if (!FitsType(*s, value))
    return {{TSeverity::Warning, keyName, value.Name,
             TypeText(*s, value) + ": the programs reading " + keyName + " will not start"}};
  std::vector<TFinding> findings;
  for (std::string& problem : ValueProblems(s->Kind, value))
    findings.push_back({TSeverity::Warning, keyName, value.Name, std::move(problem)});
  return findings;
}

std::vector<std::string> EffectiveSettings(Registry& reg, unsigned programs, bool all) {
  const TStoredSettings store(reg, programs);
  std::vector<std::string> lines;
  for (const TSettingsKey& key : SettingsKeys()) {
    if (!(key.ReadBy & programs)) continue;
    std::vector<const TSetting*> rows;
    for (const TSetting& s : SettingsCatalog())
      if (s.Key == key.Name && s.Effect != TSettingEffect::Written) rows.push_back(&s);
    // Rows point into the catalogue and are ordered by name, ignoring case.
    std::sort(rows.begin(), rows.end(), [](const TSetting* a, const TSetting* b) {
      return CompareIgnoreCase(a->Name, b->Name) < 0;
    });
    for (const TSetting* s : rows) {
      const RegValue* stored = store.Stored(*s);
      // Without all, a row is listed only when stored and either mistyped or in force with
      // something other than its absent value; a port stored as exactly its default is omitted.
      if (!all &&
          (!stored || (FitsType(*s, *stored) && store.Effective(*s) == store.WhenAbsent(*s))))
        continue;
      const std::string value = Shown(*s, store);
      // An empty value leaves the line ending in " =" with no trailing blank.
      lines.push_back(std::string(key.Name) + "\\" + std::string(s->Name) + " =" +
                      (value.empty() ? "" : " " + value));
    }
  }
  return lines;
}

}  // namespace zev
