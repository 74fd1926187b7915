// The settings catalogue: the global key's table agrees with it, its rows hold
// together, and the manual page zevlink-settings(5) describes every row as it is.
#include "common/SettingsCatalog.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "common/zevGlobalConfig.h"
#include "platform/Ascii.h"
#include "support/CatalogMatch.h"
#include "support/TempHome.h"

namespace zev {
namespace {

TEST(SettingsCatalog, GlobalTableAndCatalogueAgree) {
  EXPECT_EQ(SettingsKeyPath("Global"), kGlobalKey);
  // SvcApiLogPath is read beside the table: only an existing folder is taken.
  test::ExpectTableMatchesCatalog(GlobalConfigFacts(), "Global", {"SvcApiLogPath"});
}

// What the drift tests cannot see: a switch or a base that names no setting, a kind
// that does not fit the type, a name twice.
TEST(SettingsCatalog, RowsHoldTogether) {
  std::set<std::string> seen;
  for (const TSetting& s : SettingsCatalog()) {
    const std::string where = std::string(s.Key) + "\\" + std::string(s.Name);
    SCOPED_TRACE(where);
    EXPECT_TRUE(seen.insert(LowerAscii(where)).second) << "twice";
    EXPECT_NE(s.Description, "");
    if (!s.Switch.empty()) {
      const TSetting* flag = ResolveSetting(s.Key, s.Switch);
      ASSERT_NE(flag, nullptr) << s.Switch;
      EXPECT_EQ(flag->Kind, TSettingKind::Boolean) << s.Switch;
    }
    if (!s.DerivedFrom.empty()) {
      const TSetting* base = ResolveSetting(s.Key, s.DerivedFrom);
      ASSERT_NE(base, nullptr) << s.DerivedFrom;
      EXPECT_EQ(base->Type, RegType::Sz);
    }
    switch (s.Kind) {
      case TSettingKind::Boolean:
      case TSettingKind::Number:
        EXPECT_EQ(s.Type, RegType::Dword);
        break;
      case TSettingKind::Port:
        break;
      default:
        EXPECT_EQ(s.Type, RegType::Sz);
    }
    if (s.Type == RegType::Dword && !s.Required && s.Effect != TSettingEffect::Written) {
      EXPECT_EQ(std::to_string(std::stoul(std::string(s.Default))), s.Default);
    }
  }
  ASSERT_NE(FindSettingsKey("software\\zu-dudazida\\\\zevsa\\"), nullptr);
  EXPECT_EQ(FindSettingsKey("software\\zu-dudazida\\\\zevsa\\")->Name, "ZEVsa");
}

// The page's entry of a setting: ".TP", ".B Name", then this line.
std::string ManualSummary(const TSetting& s) {
  const std::string type = s.Type == RegType::Dword ? "REG_DWORD" : "REG_SZ";
  if (s.Effect == TSettingEffect::Written) return type + ", written by the services.";
  std::string def;
  if (s.Required)
    def = "required";
  else if (s.Secret && !s.Default.empty())
    def = "default built in";
  else if (!s.DerivedFrom.empty())
    def = "default $" + std::string(s.DerivedFrom) + std::string(s.Default);
  else if (s.Type == RegType::Dword)
    def = "default " + std::string(s.Default);
  else
    def = s.Default.empty() ? "default empty" : "default \"" + std::string(s.Default) + "\"";
  const char* effect = s.Effect == TSettingEffect::Start    ? "start"
                       : s.Effect == TSettingEffect::Reload ? "reload"
                                                            : "carried";
  return type + ", " + def + ", " + effect + ".";
}

// A roff line with its escapes \e (backslash), \- (minus) and \: (a break point)
// undone, in one pass.
std::string Unescaped(const std::string& line) {
  std::string plain;
  for (size_t i = 0; i < line.size(); ++i) {
    const char next = i + 1 < line.size() ? line[i + 1] : '\0';
    if (line[i] != '\\' || (next != 'e' && next != '-' && next != ':')) {
      plain += line[i];
      continue;
    }
    if (next == 'e') plain += '\\';
    if (next == '-') plain += '-';
    ++i;
  }
  return plain;
}

// Each entry of the page as its heading (".SS Key", or the section of the values the
// services write) and name, to its summary line, with roff's escapes undone.
std::map<std::string, std::string> ManualEntries(const std::string& page) {
  std::map<std::string, std::string> entries;
  std::istringstream in(page);
  std::string line, heading, name;
  bool named = false, entry = false;
  while (std::getline(in, line)) {
    line = Unescaped(line);
    if (line.starts_with(".SS ") || line.starts_with(".SH ")) heading = line.substr(4);
    if (named) entries[heading + "/" + name] = line;
    named = entry && line.starts_with(".B ");
    if (named) name = line.substr(3);
    entry = line == ".TP";
  }
  return entries;
}

// Like Postfix's check for undocumented parameters: a setting the programs read
// (the drift tests tie the catalogue to their tables) that the page lacks, or
// describes with another type, default or effect, fails here.
TEST(SettingsCatalog, ManualPageDescribesEverySetting) {
  const std::string page = test::ReadFile(ZEV_PACKAGING_DIR "/../docs/man/zevlink-settings.5");
  ASSERT_FALSE(page.empty());
  const std::map<std::string, std::string> entries = ManualEntries(page);
  for (const TSetting& s : SettingsCatalog()) {
    const std::string heading =
        s.Effect == TSettingEffect::Written ? "VALUES THE SERVICES WRITE" : std::string(s.Key);
    const auto entry = entries.find(heading + "/" + std::string(s.Name));
    if (entry == entries.end()) {
      ADD_FAILURE() << s.Name << " is missing from the page under " << heading;
      continue;
    }
    EXPECT_EQ(entry->second, ManualSummary(s)) << s.Key << "\\" << s.Name;
  }
}

}  // namespace
}  // namespace zev
