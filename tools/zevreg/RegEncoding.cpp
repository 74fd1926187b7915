/*
 * Turns the bytes of a .reg file into UTF-8 text and reports the encoding it found. A byte order
 * mark decides first, then UTF-8 validity, and anything else is read as the ANSI code page. For
 * writing, UTF-8 text is turned back into UTF-16LE bytes, with or without the FF FE mark.
 */
#include "tools/zevreg/RegEncoding.h"

#include "platform/AnsiCodePage.h"
#include "platform/Utf16.h"

namespace zev {
namespace {

std::u16string Utf16Units(std::string_view bytes, bool littleEndian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // A trailing odd byte is dropped: 5 bytes give 2 units.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto lo = static_cast<uint8_t>(bytes[littleEndian ? i : i + 1]);
    const auto hi = static_cast<uint8_t>(bytes[littleEndian ? i + 1 : i]);
    units += static_cast<char16_t>(lo | (hi << 8));
  }
  return units;
}

bool StartsWith(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string DecodeRegFileBytes(std::string_view bytes, RegFileEncoding* encoding) {
  RegFileEncoding found = RegFileEncoding::Utf8;
  std::string text;
  // The UTF-8 mark case still reports Utf8, so the encoding value does not show that a mark was
  // present.
  if (StartsWith(bytes, "\xFF\xFE")) {
    found = RegFileEncoding::Utf16Le;
    text = Utf16ToUtf8(Utf16Units(bytes.substr(2), true));
  } else if (StartsWith(bytes, "\xFE\xFF")) {
    found = RegFileEncoding::Utf16Be;
    text = Utf16ToUtf8(Utf16Units(bytes.substr(2), false));
  } else if (StartsWith(bytes, "\xEF\xBB\xBF")) {
    text = Utf16ToUtf8(Utf8ToUtf16(bytes.substr(3)));  // repairs invalid bytes to U+FFFD
  } else if (IsValidUtf8(bytes)) {
    text = std::string(bytes);
  } else {
    found = RegFileEncoding::Ansi;
    text = AnsiToUtf8(bytes);
  }
  if (encoding) *encoding = found;
  return text;
}

std::vector<uint8_t> Utf16LeBytes(std::string_view utf8) {
  const std::u16string units = Utf8ToUtf16(utf8);
  std::vector<uint8_t> bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    // Low byte first: U+00E9 becomes E9 00.
    bytes.push_back(static_cast<uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  }
  return bytes;
}

std::string EncodeUtf16LeWithBom(std::string_view utf8) {
  const std::vector<uint8_t> bytes = Utf16LeBytes(utf8);
  std::string out("\xFF\xFE");
  out.append(bytes.begin(), bytes.end());
  return out;
}

bool Utf16LeBytesToUtf8(const std::vector<uint8_t>& bytes, std::string* utf8) {
  // An odd byte count is refused here, not truncated as in Utf16Units, and *utf8 is then left
  // unchanged.
  if (bytes.size() % 2 != 0) return false;
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  *utf8 = Utf16ToUtf8(Utf16Units(view, true));
  return true;
}

}  // namespace zev
