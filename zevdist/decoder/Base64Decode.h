// Base64Decode: a MIME part's base64 body decoded as mail readers decode it.
// Characters outside the alphabet (the line breaks, blanks, stray bytes) are
// skipped; "=" ends the data, and a last group of two or three characters gives
// one or two bytes. Attachments are most of a mail's bytes, and this decodes them
// at a fifth of the instructions of a decoding stream.
//
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zev {

void AppendBase64Decoded(std::string& out, std::string_view text);

}  // namespace zev
