/*
 * Converts between the hex byte lists of .reg files and RegValue contents. ParseHexByteList turns
 * "xx,xx" text into bytes, and ValueFromBytes reads those bytes according to the value type.
 * ValueToBytes produces bytes back for writing: strings gain UTF-16 NUL terminators and numbers
 * become little-endian.
 */
#include "tools/zevreg/RegValueBytes.h"

#include "platform/AnsiCodePage.h"
#include "tools/zevreg/RegEncoding.h"

namespace zev {
namespace {

// Blanks around items are allowed, as in "01, 02".
std::string_view Trim(std::string_view s) {
  const size_t begin = s.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

// Returns -1 for a non-hex character, which ParseHexByteList treats as a malformed item.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "a\0b\0\0" -> {a, b}: the last string's terminator and the list's closing empty
// string are dropped; a list written without them is read the same.
std::vector<std::string> SplitMultiString(std::string text) {
  // At most two NULs are dropped: "a\0b\0\0" becomes "a\0b" and splits to {a, b}, while "\0\0"
  // gives an empty list.
  for (int i = 0; i < 2 && !text.empty() && text.back() == '\0'; ++i) text.pop_back();
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  for (size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1)
    lines.push_back(text.substr(start, nul - start));
  lines.push_back(text.substr(start));
  return lines;
}

uint64_t LittleEndian(const std::vector<uint8_t>& bytes) {
  uint64_t n = 0;
  // The last byte is the most significant: {01,00,00,00} gives 1.
  for (size_t i = bytes.size(); i-- > 0;) n = (n << 8) | bytes[i];
  return n;
}

void AppendLittleEndian(uint64_t n, int size, std::vector<uint8_t>* out) {
  // Writes the lowest byte first, size bytes in all; any higher bytes of n are dropped.
  for (int i = 0; i < size; ++i) out->push_back(static_cast<uint8_t>(n >> (8 * i)));
}

void AppendTerminatedUtf16(const std::string& text, std::vector<uint8_t>* out) {
  const std::vector<uint8_t> bytes = Utf16LeBytes(text);
  out->insert(out->end(), bytes.begin(), bytes.end());
  // Two zero bytes form the UTF-16 NUL terminator.
  out->push_back(0);
  out->push_back(0);
}

}  // namespace

bool ParseHexByteList(std::string_view list, std::vector<uint8_t>* bytes, std::string* bad) {
  list = Trim(list);
  size_t start = 0;
  while (start < list.size()) {  // a trailing comma ends the loop like the end of the list
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    const std::string_view item = Trim(list.substr(start, comma - start));
    // An item of one digit is read as the low nibble, so "1" gives 0x01. Items such as "123" or
    // "g1" are returned in bad.
    const int hi = item.size() == 2 ? HexDigit(item[0]) : 0;
    const int lo = item.empty() ? -1 : HexDigit(item.back());
    // An empty item, such as one from ",," or a leading comma, is also refused.
    if (item.empty() || item.size() > 2 || hi < 0 || lo < 0) {
      *bad = std::string(item);
      return false;
    }
    // Bytes are appended to whatever the vector already holds.
    bytes->push_back(static_cast<uint8_t>(hi * 16 + lo));
    start = comma + 1;
  }
  return true;
}

bool ValueFromBytes(const std::string& name, RegType type, const std::vector<uint8_t>& bytes,
                    bool unicode, RegValue* value, std::string* problem) {
  switch (type) {
    case RegType::Sz:
    case RegType::ExpandSz:
    case RegType::MultiSz: {
      std::string text;
      if (!unicode) {
        text =
            AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      } else if (!Utf16LeBytesToUtf8(bytes, &text)) {
        *problem = "data is not UTF-16 text: it has an odd number of bytes";
        return false;
      }
      if (type == RegType::MultiSz)
        *value = RegValue::MultiString(name, SplitMultiString(std::move(text)));
      else
        *value = RegValue::String(name, text.substr(0, text.find('\0')), type);
      return true;
    }
    case RegType::Dword:
    case RegType::Qword: {
      const size_t size = type == RegType::Dword ? 4 : 8;
      // Dword needs exactly 4 bytes and Qword needs 8. A 2-byte dword fails with "data must be 4
      // bytes long, not 2".
      if (bytes.size() != size) {
        *problem = "data must be " + std::to_string(size) + " bytes long, not " +
                   std::to_string(bytes.size());
        return false;
      }
      *value = RegValue::Raw(name, type, {});
      value->Number = LittleEndian(bytes);
      return true;
    }
    // Every other type, REG_BINARY included, keeps its bytes unchanged.
    default:
      *value = RegValue::Raw(name, type, bytes);
      return true;
  }
}

std::vector<uint8_t> ValueToBytes(const RegValue& value) {
  std::vector<uint8_t> out;
  switch (value.Type) {
    case RegType::Sz:
    case RegType::ExpandSz:
      AppendTerminatedUtf16(value.Text, &out);
      break;
    case RegType::MultiSz:
      for (const std::string& line : value.Lines) AppendTerminatedUtf16(line, &out);
      // The empty string adds the list's closing terminator: {"a"} becomes 61 00 00 00 00 00.
      AppendTerminatedUtf16("", &out);
      break;
    case RegType::Dword:
      AppendLittleEndian(value.Number, 4, &out);
      break;
    case RegType::Qword:
      AppendLittleEndian(value.Number, 8, &out);
      break;
    default:
      out = value.Bytes;
      break;
  }
  return out;
}

}  // namespace zev
