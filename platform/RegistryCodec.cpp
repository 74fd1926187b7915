/*
 * Converts between a RegValue and the name, type and data columns of a store row, and between type
 * numbers and their REG_ names. Both name conversions walk one shared table. DecodeRegValue picks
 * which RegValue field to fill from the stored type number, and BindRegValueData writes the same
 * field back to a statement parameter. A multi-string is joined with NUL separators on the way in
 * and split on them on the way out.
 */
#include "platform/RegistryCodec.h"

#include <algorithm>
#include <cctype>

#include "platform/Ascii.h"

namespace zev {
namespace {

// The only types with names; any other number is still stored and decoded, as raw bytes.
constexpr struct {
  RegType Type;
  const char* Name;
} kTypeNames[] = {
    {RegType::None, "REG_NONE"},         {RegType::Sz, "REG_SZ"},
    {RegType::ExpandSz, "REG_EXPAND_SZ"}, {RegType::Binary, "REG_BINARY"},
    {RegType::Dword, "REG_DWORD"},       {RegType::MultiSz, "REG_MULTI_SZ"},
    {RegType::Qword, "REG_QWORD"},
};

// Takes the length from sqlite3_column_bytes rather than stopping at the first NUL, so joined
// multi-strings survive; a NULL column gives "".
std::string ColumnText(sqlite3_stmt* st, int col) {
  const auto* p = sqlite3_column_text(st, col);
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<size_t>(sqlite3_column_bytes(st, col)))
           : std::string();
}

// Empty text gives no lines, so a list holding one empty line reads back as no lines. "a\0\0b"
// gives "a", "" and "b": pos 1 ends "a", pos 2 ends "", then npos takes the rest.
std::vector<std::string> SplitNul(const std::string& joined) {
  std::vector<std::string> lines;
  if (joined.empty()) return lines;
  size_t start = 0;
  for (;;) {
    const size_t pos = joined.find('\0', start);
    lines.push_back(joined.substr(start, pos == std::string::npos ? pos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return lines;
}

}  // namespace

std::string RegTypeName(RegType type) {
  for (const auto& t : kTypeNames)
    if (t.Type == type) return t.Name;
  // For example, type 5 gives "REG_UNKNOWN(5)".
  return "REG_UNKNOWN(" + std::to_string(static_cast<uint32_t>(type)) + ")";
}

std::optional<RegType> RegTypeFromName(const std::string& name) {
  // Upper-casing first lets "reg_dword" match "REG_DWORD".
  const std::string upper = UpperAscii(name);
  for (const auto& t : kTypeNames)
    if (upper == t.Name) return t.Type;
  return std::nullopt;
}

RegValue RegValue::String(std::string name, std::string text, RegType type) {
  RegValue v;
  v.Name = std::move(name);
  v.Type = type;
  v.Text = std::move(text);
  return v;
}

RegValue RegValue::Dword(std::string name, uint32_t number) {
  RegValue v;
  v.Name = std::move(name);
  v.Type = RegType::Dword;
  v.Number = number;
  return v;
}

RegValue RegValue::MultiString(std::string name, std::vector<std::string> lines) {
  RegValue v;
  v.Name = std::move(name);
  v.Type = RegType::MultiSz;
  v.Lines = std::move(lines);
  return v;
}

RegValue RegValue::Raw(std::string name, RegType type, std::vector<uint8_t> bytes) {
  RegValue v;
  v.Name = std::move(name);
  v.Type = type;
  v.Bytes = std::move(bytes);
  return v;
}

RegValue DecodeRegValue(sqlite3_stmt* st) {
  RegValue v;
  v.Name = ColumnText(st, 0);
  // The stored number is cast unchecked; numbers without a case below fall to default and land in
  // Bytes.
  v.Type = static_cast<RegType>(sqlite3_column_int64(st, 1));
  switch (v.Type) {
    case RegType::Sz:
    case RegType::ExpandSz:
      v.Text = ColumnText(st, 2);
      break;
    case RegType::Dword:
    case RegType::Qword:
      // A Qword above INT64_MAX was stored as a negative int64; casting back restores its 64 bits.
      v.Number = static_cast<uint64_t>(sqlite3_column_int64(st, 2));
      break;
    case RegType::MultiSz:
      v.Lines = SplitNul(ColumnText(st, 2));
      break;
    default: {
      const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, 2));
      v.Bytes.assign(p, p + sqlite3_column_bytes(st, 2));
      break;
    }
  }
  return v;
}

void BindRegValueData(sqlite3_stmt* st, int index, const RegValue& value) {
  switch (value.Type) {
    case RegType::Sz:
    case RegType::ExpandSz:
      sqlite3_bind_text(st, index, value.Text.data(), static_cast<int>(value.Text.size()),
                        SQLITE_TRANSIENT);
      break;
    case RegType::Dword:
      // Only the low 32 bits are kept, so Number 0x100000005 is stored as 5.
      sqlite3_bind_int64(st, index, static_cast<sqlite3_int64>(value.Number & 0xFFFFFFFFu));
      break;
    case RegType::Qword:
      sqlite3_bind_int64(st, index, static_cast<sqlite3_int64>(value.Number));
      break;
    case RegType::MultiSz: {
      std::string joined;
      for (size_t i = 0; i < value.Lines.size(); ++i) {
        // Separators go only between lines, with none trailing, matching SplitNul.
        if (i) joined += '\0';
        joined += value.Lines[i];
      }
      // SQLITE_TRANSIENT makes SQLite copy the text, so the local joined string may die before the
      // statement runs.
      sqlite3_bind_text(st, index, joined.data(), static_cast<int>(joined.size()),
                        SQLITE_TRANSIENT);
      break;
    }
    default:
      sqlite3_bind_blob(st, index, value.Bytes.data(), static_cast<int>(value.Bytes.size()),
                        SQLITE_TRANSIENT);
      break;
  }
}

}  // namespace zev
