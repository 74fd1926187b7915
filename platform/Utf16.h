// UTF-8 <-> UTF-16 conversion and UTF-8 validation: the one place where the gateway changes between its
// internal UTF-8 text and the UTF-16 code units that some rules count. Invalid input
// becomes U+FFFD; conversion never throws. Stateless, any thread.
#pragma once

#include <string>
#include <string_view>

namespace zev {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// Number of UTF-16 code units of a UTF-8 text.
size_t Utf16Length(std::string_view utf8);
// True when text is well-formed UTF-8 (no overlong forms, surrogates or values
// past U+10FFFF).
bool IsValidUtf8(std::string_view text);

}  // namespace zev
