// ConfigTable: configuration records read from one registry key by walking a table
// of fields, declared once as data: registry value name, field, default, and for a
// derived default the field it is made from. The readers of the global key and of
// each service's own key share this walk.
//
// Reading rules: an absent value takes its default afresh; a derived default is
// the base field's current content (just read or just defaulted) plus a suffix;
// a required value has no default, and its absence stops the walk like a wrong
// type (a key that another program owns may insist on values this system never
// uses). Integers and booleans are DWORD values (a boolean is true when not 0),
// texts are string values taken as stored. A value of another type stops the read
// at once, and the record keeps the whole of its previous contents: a key is taken
// whole or not at all, so a reload never leaves some values new and others old.
// A value the store cannot read (RegistryReadError: a damaged page or row, an I/O
// error) stops the read the same way; it never takes its default, which would run
// the daemon on a setting nobody made (an ArchiveDays of 60 read as the default 7).
//
// Failure: the readers return false with the error in *error, which names the
// value and the key it stopped at, and for a store that cannot be read the store.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Registry.h"

namespace zev {

template <class Record>
struct ConfigField {
  using Member = std::variant<int32_t Record::*, bool Record::*, std::string Record::*>;
  const char* Name;
  Member Field;
  const char* DefaultText = "";                // texts
  int32_t DefaultNumber = 0;                   // integers and booleans
  std::string Record::*DerivedBase = nullptr;  // derived text: base + DefaultText
  bool Required = false;                       // absent value: error, no default
};

template <class Record>
ConfigField<Record> TextField(const char* name, std::string Record::*field, const char* def) {
  return {name, field, def, 0, nullptr, false};
}
template <class Record>
ConfigField<Record> DerivedField(const char* name, std::string Record::*field,
                                 std::string Record::*base, const char* suffix) {
  return {name, field, suffix, 0, base, false};
}
template <class Record>
ConfigField<Record> IntField(const char* name, int32_t Record::*field, int32_t def) {
  return {name, field, "", def, nullptr, false};
}
template <class Record>
ConfigField<Record> BoolField(const char* name, bool Record::*field, bool def) {
  return {name, field, "", def ? 1 : 0, nullptr, false};
}
template <class Record>
ConfigField<Record> RequiredIntField(const char* name, int32_t Record::*field) {
  return {name, field, "", 0, nullptr, true};
}
template <class Record>
ConfigField<Record> RequiredBoolField(const char* name, bool Record::*field) {
  return {name, field, "", 0, nullptr, true};
}

// Reads one field (value or default) into record; throws RegistryError on a type
// mismatch or a missing required value, worded like the registry's own errors, and
// RegistryReadError when the store cannot be read.
// reg may be null: then every value counts as absent.
template <class Record>
void ReadConfigField(Registry* reg, const std::string& key, const ConfigField<Record>& f,
                     Record& record) {
  const bool present = reg && reg->ValueExists(key, f.Name);
  if (f.Required && !present)
    throw RegistryError(std::string(f.Name) + " in HKLM\\" + NormalizeKeyPath(key) +
                        " does not exist");
  if (auto* num = std::get_if<int32_t Record::*>(&f.Field)) {
    record.*(*num) = present ? static_cast<int32_t>(reg->ReadDword(key, f.Name)) : f.DefaultNumber;
  } else if (auto* flag = std::get_if<bool Record::*>(&f.Field)) {
    record.*(*flag) = present ? reg->ReadDword(key, f.Name) != 0 : f.DefaultNumber != 0;
  } else {
    auto text = std::get<std::string Record::*>(f.Field);
    if (present)
      record.*text = reg->ReadString(key, f.Name);
    else
      record.*text = f.DerivedBase ? record.*(f.DerivedBase) + f.DefaultText : f.DefaultText;
  }
}

// Walks the table in order, into record. Throws RegistryError naming the value and
// the key at the first value that cannot be read; record is then part-read, so
// callers walk into a copy (ReadWholeRecord).
template <class Record>
void WalkConfigTable(Registry* reg, const std::string& key,
                     std::span<const ConfigField<Record>> table, Record& record) {
  for (const auto& f : table) {
    try {
      ReadConfigField(reg, key, f, record);
    } catch (const std::exception& e) {
      const std::string place = std::string(f.Name) + " in HKLM\\" + NormalizeKeyPath(key);
      const std::string what = e.what();
      throw RegistryError(what.rfind(place, 0) == 0 ? what : place + ": " + what);
    }
  }
}

// Runs read(copy) on a copy of record and takes the copy only when read returns;
// when it throws, record stays as it was and *error holds the reason.
template <class Record, class Read>
bool ReadWholeRecord(Record& record, Read&& read, std::string* error) {
  Record next = record;
  try {
    read(next);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  record = std::move(next);
  return true;
}

// Reads the table into record, whole or not at all. True when every value was
// read; false (record unchanged, *error naming the value) otherwise.
template <class Record>
bool ReadConfigTable(Registry* reg, const std::string& key,
                     std::span<const ConfigField<Record>> table, Record& record,
                     std::string* error = nullptr) {
  return ReadWholeRecord(
      record, [&](Record& next) { WalkConfigTable(reg, key, table, next); }, error);
}

// What a table says of one value, for the comparison with the settings catalogue
// (common/SettingsCatalog.h) in the readers' unit tests.
struct TConfigFieldFacts {
  std::string Name;
  bool Dword = false;       // integers and booleans; otherwise a string
  std::string Default;      // a DWORD in decimal; a derived default: the suffix
  std::string DerivedFrom;  // the name of the base field, or empty
  bool Required = false;
};

template <class Record>
std::vector<TConfigFieldFacts> DescribeConfigTable(std::span<const ConfigField<Record>> table) {
  std::vector<TConfigFieldFacts> facts;
  for (const auto& f : table) {
    TConfigFieldFacts fact{f.Name, !std::holds_alternative<std::string Record::*>(f.Field),
                           f.DefaultText, "", f.Required};
    if (fact.Dword) fact.Default = f.Required ? "" : std::to_string(f.DefaultNumber);
    for (const auto& base : table)
      if (f.DerivedBase && base.Field == typename ConfigField<Record>::Member(f.DerivedBase))
        fact.DerivedFrom = base.Name;
    facts.push_back(std::move(fact));
  }
  return facts;
}

}  // namespace zev
