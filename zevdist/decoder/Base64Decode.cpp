/*
 * Decodes base64 text onto the end of a string. A table built at compile time ranks each byte.
 * Whole groups of four valid characters are decoded at once, and anything else goes through a bit
 * accumulator that skips unknown bytes and stops at "=".
 */
#include "zevdist/decoder/Base64Decode.h"

#include <array>
#include <cstdint>

namespace zev {
namespace {

constexpr uint8_t kSkip = 0xFF;
constexpr uint8_t kPad = 0xFE;

constexpr std::array<uint8_t, 256> MakeRanks() {
  std::array<uint8_t, 256> rank{};
  for (auto& r : rank) r = kSkip;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (uint8_t i = 0; i < 64; ++i) rank[static_cast<unsigned char>(alphabet[i])] = i;
  rank['='] = kPad;
  return rank;
}

constexpr std::array<uint8_t, 256> kRank = MakeRanks();

}  // namespace

void AppendBase64Decoded(std::string& out, std::string_view text) {
  const size_t start = out.size();
  // Room for every full group plus a tail; the string is trimmed to the bytes actually written at
  // the end.
  out.resize(start + text.size() / 4 * 3 + 3);
  char* to = out.data() + start;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  uint32_t bits = 0;
  int count = 0;
  // Whole groups of four go at once; a group with a skipped byte or the end goes
  // a character at a time.
  while (p < end) {
    if (count == 0 && end - p >= 4) {
      const uint32_t a = kRank[p[0]], b = kRank[p[1]], c = kRank[p[2]], d = kRank[p[3]];
      // kSkip and kPad are both 64 or more, so this one test rejects a group holding either.
      if ((a | b | c | d) < 64) {
        const uint32_t v = a << 18 | b << 12 | c << 6 | d;
        *to++ = static_cast<char>(v >> 16);
        *to++ = static_cast<char>(v >> 8);
        *to++ = static_cast<char>(v);
        p += 4;
        continue;
      }
    }
    const uint8_t r = kRank[*p++];
    if (r == kSkip) continue;
    if (r == kPad) break;
    bits = bits << 6 | r;
    if (++count == 4) {
      *to++ = static_cast<char>(bits >> 16);
      *to++ = static_cast<char>(bits >> 8);
      *to++ = static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  // Example: "QQ==" leaves bits 1040 from two characters, and 1040 >> 4 gives 65 ("A"); a lone
  // leftover character gives nothing.
  if (count == 2) {
    *to++ = static_cast<char>(bits >> 4);
  } else if (count == 3) {
    *to++ = static_cast<char>(bits >> 10);
    *to++ = static_cast<char>(bits >> 2);
  }
  out.resize(static_cast<size_t>(to - out.data()));
}

}  // namespace zev
