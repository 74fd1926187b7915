// TerminalText: what zevq prints of texts it did not make - file names, header
// fields of mails from anywhere, job file lines - made safe for a terminal, and
// ages in a short form.
//
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace zev {

// The text with every control character (C0, DEL, C1) as "?", so no escape
// sequence of a sender reaches the operator's terminal; bytes that are no UTF-8
// become U+FFFD.
std::string PrintableText(std::string_view text);

// How long ago: "42s", "17m", "5h", "3d" (hours below two days); "0s" for a
// moment in the future.
std::string AgeText(TimePoint then, TimePoint now);

}  // namespace zev
