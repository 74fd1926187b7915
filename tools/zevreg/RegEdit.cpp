// zevreg add and delete: single changes typed on the command line.
#include <charconv>
#include <cstdint>
#include <ostream>

#include "common/SettingsCheck.h"
#include "tools/zevreg/RegCommands.h"
#include "tools/zevreg/RegKeyName.h"

namespace zev {
namespace {

// An empty value name means the key's default value. Prompts show it as "(Default)".
std::string DisplayName(const std::string& name) { return name.empty() ? "(Default)" : name; }

// Decimal, or hex after 0x; nothing else (no sign, no blanks), and within 32 bits.
bool ParseDwordData(const std::string& data, uint32_t* number) {
  if (data.empty()) {
    *number = 0;  // reg.exe writes 0 when /d is left out
    return true;
  }
  // Hex is chosen only when something follows "0x". "0x" alone is read as decimal, stops at 'x'
  // and is rejected.
  const bool hex = data.size() > 2 && data[0] == '0' && (data[1] == 'x' || data[1] == 'X');
  const char* begin = data.data() + (hex ? 2 : 0);
  const char* end = data.data() + data.size();
  uint64_t n = 0;
  // The number is read into 64 bits so the 32-bit limit can be checked. "4294967296" parses but
  // exceeds UINT32_MAX and is rejected. "-1" and "+1" fail, because from_chars for unsigned types
  // accepts no sign.
  const auto [ptr, ec] = std::from_chars(begin, end, n, hex ? 16 : 10);
  if (ec != std::errc() || ptr != end || n > UINT32_MAX) return false;
  *number = static_cast<uint32_t>(n);
  return true;
}

// Each pair is parsed on its own and must use both digits. "A1ff" gives A1 FF. "0g" and odd
// lengths fail. Bytes are appended, so the caller passes an empty vector.
bool ParseHexPairs(const std::string& data, std::vector<uint8_t>* bytes) {
  if (data.size() % 2 != 0) return false;
  for (size_t i = 0; i < data.size(); i += 2) {
    uint8_t byte = 0;
    const char* end = data.data() + i + 2;
    const auto [ptr, ec] = std::from_chars(data.data() + i, end, byte, 16);
    if (ec != std::errc() || ptr != end) return false;
    bytes->push_back(byte);
  }
  return true;
}

// Example: "a\0b\0" with separator "\0" gives ["a","b"]. Only the last empty piece is dropped, so
// "a\0\0b" keeps the empty string in the middle. An empty separator would match at start forever,
// so the caller refuses it first.
std::vector<std::string> SplitMultiData(const std::string& data, const std::string& separator) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = data.find(separator, start)) != std::string::npos;
       start = at + separator.size())
    lines.push_back(data.substr(start, at - start));
  lines.push_back(data.substr(start));
  if (lines.back().empty()) lines.pop_back();  // "a\0b\0" and "a\0b" mean the same
  return lines;
}

Status DeleteAllValues(Registry& reg, const std::string& key) {
  // The first failing delete ends the loop, and its status becomes the transaction's result.
  return reg.Transaction([&] {
    for (const RegValue& value : reg.Values(key))
      if (Status s = reg.DeleteValue(key, value.Name); !s) return s;
    return Status::Ok();
  });
}

}  // namespace

Status ValueFromCommandData(const std::string& name, RegType type, const std::string& data,
                            const std::string& separator, RegValue* value) {
  // *value is written only when the data fits the type. Sz and ExpandSz take the data unchanged.
  switch (type) {
    case RegType::Sz:
    case RegType::ExpandSz:
      *value = RegValue::String(name, data, type);
      return Status::Ok();
    case RegType::Dword: {
      uint32_t number = 0;
      if (!ParseDwordData(data, &number))
        return Status::Error("invalid REG_DWORD data \"" + data +
                             "\": give a number from 0 to 4294967295, decimal or 0x hex");
      *value = RegValue::Dword(name, number);
      return Status::Ok();
    }
    case RegType::Binary: {
      std::vector<uint8_t> bytes;
      if (!ParseHexPairs(data, &bytes))
        return Status::Error("invalid REG_BINARY data \"" + data +
                             "\": give hex digits, two per byte");
      *value = RegValue::Raw(name, type, std::move(bytes));
      return Status::Ok();
    }
    case RegType::MultiSz:
      if (separator.empty()) return Status::Error("the /s separator must not be empty");
      *value = RegValue::MultiString(
          name, data.empty() ? std::vector<std::string>() : SplitMultiData(data, separator));
      return Status::Ok();
    // Every other type is refused by its name.
    default:
      return Status::Error(RegTypeName(type) + " values cannot be added here");
  }
}

int AddCommand(Registry& reg, const TAddArgs& args, TCommandIo& io) {
  RegValue value;
  // The data is parsed before any prompt or store call, so bad data fails without asking and
  // without touching the store.
  if (args.Value) {
    if (Status s = ValueFromCommandData(*args.Value, args.Type, args.Data, args.Separator, &value);
        !s) {
      io.Err << "ERROR: " << s.message() << "\n";
      return 1;
    }
    // The overwrite question is asked only when the value already exists. /f skips it.
    if (reg.ValueExists(args.Key, *args.Value) &&
        !Confirmed(io, args.Force,
                   "Value " + DisplayName(*args.Value) + " exists, overwrite(Yes/No)?", "/f"))
      return 1;
  }
  // The key is created and the value set in one transaction. Without /v or /ve only the key is
  // created.
  const Status s = reg.Transaction([&] {
    Status created = reg.CreateKey(args.Key);
    if (!created || !args.Value) return created;
    return reg.SetValue(args.Key, value);
  });
  if (!s) return ReportError(io, s);
  // Stored all the same: the operator may know better (a value of another program).
  if (args.Value)
    for (const TFinding& f : CheckValueToStore(args.Key, value))
      io.Err << "zevreg: " << FindingText(f) << "\n";
  return ReportDone(io);
}

int DeleteCommand(Registry& reg, const TDeleteArgs& args, TCommandIo& io) {
  // A missing key reports not found before any question is asked.
  if (!reg.KeyExists(args.Key)) return ReportNotFound(io);
  const std::string full = FullKeyName(args.Key);
  Status s;
  // /va is checked first, so when a value name is also given, every value is deleted.
  if (args.AllValues) {
    if (!Confirmed(io, args.Force,
                   "Delete all values under the registry key " + full + " (Yes/No)?", "/f"))
      return 1;
    s = DeleteAllValues(reg, args.Key);
  } else if (args.Value) {
    if (!reg.ValueExists(args.Key, *args.Value)) return ReportNotFound(io);
    if (!Confirmed(io, args.Force,
                   "Delete the registry value " + DisplayName(*args.Value) + " (Yes/No)?", "/f"))
      return 1;
    s = reg.DeleteValue(args.Key, *args.Value);
  } else {
    // The empty key is the root, and it is refused before the operator is asked.
    if (args.Key.empty()) return ReportError(io, Status::Error("the root key cannot be deleted"));
    if (!Confirmed(io, args.Force, "Permanently delete the registry key " + full + " (Yes/No)?",
                   "/f"))
      return 1;
    s = reg.DeleteKey(args.Key);
  }
  return s ? ReportDone(io) : ReportError(io, s);
}

}  // namespace zev
