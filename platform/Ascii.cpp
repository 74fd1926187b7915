/*
 * Implements the ASCII-only case folding, case-insensitive comparison, trimming, the ASCII check
 * and zero-padded decimal output that the header declares. All of it works byte by byte on string
 * views. Bytes at or above 0x80 pass through untouched or compare as unsigned values.
 */
#include "platform/Ascii.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zev {

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLowerAscii(c);
  return out;
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToUpperAscii(c);
  return out;
}

// Bytes are compared as unsigned after folding, so bytes from 0x80 up sort after all ASCII. When
// the common prefix matches, the shorter text sorts first: "abc" against "ABD" gives -1 at 'c' <
// 'd', and "ab" against "abc" gives -1 on length.
int CompareIgnoreCase(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(ToLowerAscii(a[i]));
    const auto y = static_cast<unsigned char>(ToLowerAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // The size test settles texts of different length without walking their bytes.
  return a.size() == b.size() && CompareIgnoreCase(a, b) == 0;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// Returns a view into text, so the caller's buffer must outlive the result.
std::string_view TrimSpaceTab(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Unlike TrimSpaceTab, this copies and strips every byte up to and including the space.
std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlankAscii(text[b])) ++b;
  while (e > b && IsBlankAscii(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

bool IsAscii(std::string_view text) {
  // Eight bytes at a time: most text the gateway checks is long and ASCII.
  const char* p = text.data();
  size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    // The mask picks the top bit of each of the eight bytes. The memcpy lets p be read at any
    // alignment.
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; n > 0; ++p, --n)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  return true;
}

void AppendZeroPadded(std::string& out, long long value, int width) {
  // Written backwards into a buffer and appended once.
  char buf[48];
  char* end = buf + sizeof buf;
  char* p = end;
  // The magnitude is taken in unsigned arithmetic, so even the most negative long long converts
  // without overflow.
  unsigned long long v = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                   : static_cast<unsigned long long>(value);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  // The sign takes one place of the width, and padding is capped at 40 digits so the digits and
  // sign fit in buf. For -7 with width 3, digits is 2, giving "07" and then "-07". For 1234 with
  // width 2, no padding is added.
  const int digits = std::min(value < 0 ? width - 1 : width, 40);
  while (end - p < digits) *--p = '0';
  if (value < 0) *--p = '-';
  out.append(p, static_cast<size_t>(end - p));
}

}  // namespace zev
