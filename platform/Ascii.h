// Ascii: the one home of ASCII case folding and trimming. Only the ASCII letters
// change case (as the Windows names and protocol keywords the gateway compares
// do); every other byte, including the bytes of UTF-8 sequences, stays as it is.
// "Blank" means a byte up to and including the space (control characters and
// space), the meaning every trimmed field of the gateway has; protocol lines that
// define their own blanks (SMTP: space and tab) use the named variant.
//
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zev {

constexpr char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char ToUpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
constexpr bool IsBlankAscii(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string LowerAscii(std::string_view text);
std::string UpperAscii(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
// Orders like strcasecmp on ASCII: negative, 0 or positive.
int CompareIgnoreCase(std::string_view a, std::string_view b);
// Every byte below 0x80.
bool IsAscii(std::string_view text);
// Appends value in decimal, zero-padded to width digits (printf's "%0*d"; a minus
// sign counts in the width). The stamps and log prefixes are made of these, and
// snprintf's format parsing cost more than the rest of a log line together.
void AppendZeroPadded(std::string& out, long long value, int width);
// text without its leading and trailing blanks.
std::string Trim(std::string_view text);
// text without leading and trailing spaces and tabs only (SMTP's blanks).
std::string_view TrimSpaceTab(std::string_view text);

}  // namespace zev
