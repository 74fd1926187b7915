// Printable texts and ages.
#include "tools/zevq/TerminalText.h"

#include "platform/Utf16.h"

namespace zev {

std::string PrintableText(std::string_view text) {
  // The text goes through UTF-16 so the C1 controls U+0080 to U+009F, which take two bytes in
  // UTF-8, are caught as single units.
  std::u16string units = Utf8ToUtf16(text);
  for (char16_t& u : units)
    if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) u = u'?';
  return Utf16ToUtf8(units);
}

std::string AgeText(TimePoint then, TimePoint now) {
  using namespace std::chrono;
  // A time in the future clamps to 0. Example: 7199 s gives "1h" and 172800 s gives "2d".
  const int64_t s = now > then ? duration_cast<seconds>(now - then).count() : 0;
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m";
  if (s < 2 * 86400) return std::to_string(s / 3600) + "h";
  return std::to_string(s / 86400) + "d";
}

}  // namespace zev
