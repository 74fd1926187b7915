// zevMIMECharset: the decoder's one place for turning text of a mail (body bytes,
// TNEF strings, raw header bytes) into the UTF-8 the gateway works in.
//
// Stateless; any thread (GMime is initialised on first use). Never throws on bad
// input: invalid byte sequences become U+FFFD, so the result is always valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace zev {

// The bytes with every invalid UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view bytes);
// Bytes in the named charset (any name GMime knows: "iso-8859-2", "windows-1251",
// "koi8-r", "cp1252", ...) as UTF-8. When the charset is empty, ASCII or unknown,
// the bytes are kept if they are valid UTF-8 and otherwise read in the ANSI code
// page - what an undeclared 8-bit mail from a Windows client is written in.
std::string CharsetToUtf8(std::string_view bytes, std::string_view charset);

}  // namespace zev
