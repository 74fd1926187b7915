/*
 * Converts text between UTF-8 and UTF-16 and checks whether UTF-8 is well formed. DecodeOne reads
 * one code point and turns any malformed sequence into U+FFFD while consuming a single byte;
 * Utf8ToUtf16 and Utf16Length both rely on it, so they agree on the unit count, two for a code
 * point from U+10000 up and one otherwise. Utf16ToUtf8 joins valid surrogate pairs and writes each
 * code point through AppendUtf8, a lone surrogate as U+FFFD. IsValidUtf8 has its own decoder and
 * returns false at the first malformed byte instead of replacing it.
 */
#include "platform/Utf16.h"

#include <cstdint>
#include <cstring>

namespace zev {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i], advancing i; malformed input yields U+FFFD and
// consumes one byte so decoding always makes progress.
char32_t DecodeOne(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  // The lead byte gives the length and its payload bits: 110xxxxx starts two bytes, 1110xxxx
  // three, 11110xxx four; a continuation byte (10xxxxxx) or F8 to FF as lead is replaced.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    ++i;
    return kReplacement;
  }
  // A sequence cut short by the end of the text is replaced.
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is consumed on a bad continuation, so the next byte is decoded afresh:
    // "\xE2\x41" yields U+FFFD then 'A'.
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // kMin holds, by length, the smallest code point that length may encode: C0 80 decodes to 0,
  // below 0x80, and is replaced as overlong; surrogates and values past U+10FFFF are replaced too.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

// Writes one code point in the shortest form; for example U+20AC becomes E2 82 AC. Callers pass
// values up to U+10FFFF only.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  // Never more units than bytes (a pair takes four), so the units are written into
  // place: a mail's body is converted whole, and appends cost more than the decoding.
  std::u16string out(utf8.size(), u'\0');
  char16_t* unit = out.data();
  size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      *unit++ = b;
      ++i;
      continue;
    }
    const char32_t cp = DecodeOne(utf8, i);
    if (cp >= 0x10000) {
      // Code points past U+FFFF become a surrogate pair: U+1F600 gives v = 0xF600, so 0xD800 +
      // 0x3D = D83D and 0xDC00 + 0x200 = DE00.
      const char32_t v = cp - 0x10000;
      *unit++ = static_cast<char16_t>(0xD800 + (v >> 10));
      *unit++ = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      *unit++ = static_cast<char16_t>(cp);
    }
  }
  // The string is cut down to the units actually written.
  out.resize(static_cast<size_t>(unit - out.data()));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char16_t u = utf16[i];
    // A high surrogate is joined only with a low one right after it, and the loop then skips that
    // low unit.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                          (static_cast<char32_t>(utf16[i + 1]) - 0xDC00);
      AppendUtf8(out, cp);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, kReplacement);  // lone surrogate
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

size_t Utf16Length(std::string_view utf8) {
  size_t n = 0;
  size_t i = 0;
  while (i < utf8.size()) n += DecodeOne(utf8, i) >= 0x10000 ? 2 : 1;
  return n;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII eight bytes at a time.
    uint64_t word;
    // The mask tests the high bit of all eight bytes at once; memcpy reads the word whatever the
    // alignment of the data.
    while (i + 8 <= text.size() && (std::memcpy(&word, text.data() + i, 8), (word & 0x8080808080808080ULL) == 0))
      i += 8;
    if (i >= text.size()) break;
    const auto b = static_cast<uint8_t>(text[i]);
    size_t len = 1;
    char32_t cp = b;
    // These lead ranges leave out C0 and C1, which could only start overlong forms, and F5 to FF,
    // which could only exceed U+10FFFF; any other byte from 0x80 up is rejected.
    if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    } else if (b >= 0xE0 && b < 0xF0) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xC2 && b < 0xE0) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0x80) {
      return false;
    }
    // A sequence cut short by the end of the text is invalid.
    if (i + len > text.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<uint8_t>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // For example E0 80 80 decodes to 0, below 0x800, and ED A0 80 to U+D800, a surrogate: both
    // are rejected.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace zev
