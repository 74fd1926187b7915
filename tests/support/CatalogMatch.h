// CatalogMatch: a settings reader's table against the catalogue's rows of its key
// (common/SettingsCatalog.h), for the readers' unit tests: every field of the table
// is a row with the same name, type and default (a derived default: the same base
// and suffix), and every row the daemons do not write themselves is a field of the
// table, but for the names read beside it (outside).
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/ConfigTable.h"
#include "common/SettingsCatalog.h"

namespace zev::test {

inline void ExpectTableMatchesCatalog(const std::vector<TConfigFieldFacts>& table,
                                      std::string_view key,
                                      const std::set<std::string>& outside = {}) {
  std::set<std::string> fields;
  for (const TConfigFieldFacts& field : table) {
    SCOPED_TRACE(std::string(key) + "\\" + field.Name);
    fields.insert(field.Name);
    const TSetting* row = FindSetting(key, field.Name);
    ASSERT_NE(row, nullptr) << "the table reads a value the catalogue does not have";
    EXPECT_EQ(row->Name, field.Name) << "spelt otherwise";
    EXPECT_EQ(row->Type, field.Dword ? RegType::Dword : RegType::Sz);
    EXPECT_EQ(row->Default, field.Default);
    EXPECT_EQ(row->Required, field.Required);
    // A default from another key is made by the reader beside its table.
    if (row->DerivedFrom.find('\\') == std::string_view::npos)
      EXPECT_EQ(row->DerivedFrom, field.DerivedFrom);
    else
      EXPECT_EQ(field.DerivedFrom, "");
  }
  for (const TSetting& row : SettingsCatalog()) {
    if (row.Key != key || row.Effect == TSettingEffect::Written) continue;
    const std::string name(row.Name);
    EXPECT_TRUE(fields.count(name) || outside.count(name))
        << key << "\\" << name << " is in the catalogue, but no reader of the key reads it";
  }
}

}  // namespace zev::test
