#include "tools/zevreg/RegFileWriter.h"

#include <cstdio>

#include "tools/zevreg/RegKeyName.h"
#include "tools/zevreg/RegValueBytes.h"

namespace zev {
namespace {

constexpr char kCrLf[] = "\r\n";
// regedit breaks a hex list once a line has reached this many characters.
constexpr size_t kHexLineLimit = 77;

std::string Escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string NamePart(const RegValue& value) {
  return value.Name.empty() ? "@=" : "\"" + Escape(value.Name) + "\"=";
}

// "prefix" then the bytes as "xx,xx,...", breaking after a comma with "\" CR LF and
// two spaces whenever the line has reached the limit, as regedit does.
std::string HexList(std::string line, const std::vector<uint8_t>& bytes) {
  size_t lineLength = line.size();
  char digits[3];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    line += digits;
    if (i + 1 == bytes.size()) break;
    line += ',';
    lineLength += 3;
    if (lineLength >= kHexLineLimit) {
      line += std::string("\\") + kCrLf + "  ";
      lineLength = 2;
    }
  }
  return line;
}

// A string line cannot carry line breaks or NULs; such text goes out as hex(1).
bool FitsQuoted(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string TypePrefix(RegType type) {
  if (type == RegType::Binary) return "hex:";
  char buf[24];
  std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(type));
  return buf;
}

}  // namespace

std::string FormatRegValue(const RegValue& value) {
  const std::string name = NamePart(value);
  if (value.Type == RegType::Sz && FitsQuoted(value.Text))
    return name + "\"" + Escape(value.Text) + "\"";
  if (value.Type == RegType::Dword) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(value.Number & 0xFFFFFFFFu));
    return name + "dword:" + buf;
  }
  return HexList(name + TypePrefix(value.Type), ValueToBytes(value));
}

std::string FormatRegText(const std::vector<RegKeyDump>& keys) {
  std::string text = std::string("Windows Registry Editor Version 5.00") + kCrLf + kCrLf;
  for (const RegKeyDump& key : keys) {
    text += "[" + FullKeyName(key.Key) + "]" + kCrLf;
    for (const RegValue& value : key.Values) text += FormatRegValue(value) + kCrLf;
    text += kCrLf;
  }
  return text;
}

}  // namespace zev
