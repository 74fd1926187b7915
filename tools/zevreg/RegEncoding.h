// RegEncoding: the byte forms a .reg file comes in and the UTF-16LE byte lists its
// hex(2)/hex(7) values carry. Windows' regedit writes UTF-16LE with a byte-order mark;
// older tools and hand-edited files are 8-bit: UTF-8 (with or without BOM) or, when
// the bytes are not valid UTF-8, the ANSI code page. Never throws; stateless.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zev {

enum class RegFileEncoding { Utf16Le, Utf16Be, Utf8, Ansi };

// The text of a file's bytes as UTF-8, byte-order mark removed. Never fails: bytes
// that do not decode become U+FFFD (UTF-16) or are taken as ANSI (8-bit).
std::string DecodeRegFileBytes(std::string_view bytes, RegFileEncoding* encoding = nullptr);
// UTF-8 text as the bytes regedit writes: BOM FF FE, then UTF-16LE.
std::string EncodeUtf16LeWithBom(std::string_view utf8);

// UTF-8 text as UTF-16LE bytes, no terminator.
std::vector<uint8_t> Utf16LeBytes(std::string_view utf8);
// UTF-16LE bytes as UTF-8; false (and utf8 untouched) for an odd byte count.
bool Utf16LeBytesToUtf8(const std::vector<uint8_t>& bytes, std::string* utf8);


}  // namespace zev
