// Text helpers of ksLib2: HTML to text, escaping, list splitting, mail address parts
// and the text tests.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <limits>
#include <memory>

#include "common/HTMLPars.h"
#include "common/ksLib2.h"
#include "platform/EventSink.h"

namespace zev {
namespace {

// Replaces non-overlapping occurrences from left to right, copying the text between them
// unchanged.
std::string ReplaceAll(const std::string& s, const std::string& from, const std::string& to) {
  std::string out;
  size_t start = 0;
  for (size_t p; (p = s.find(from, start)) != std::string::npos; start = p + from.size())
    out.append(s, start, p - start).append(to);
  return out.append(s, start, std::string::npos);
}

std::string RemoveChars(const std::string& s, std::string_view chars) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (chars.find(c) == std::string_view::npos) out += c;
  return out;
}

// Only the first style block goes; later ones are left to the tokenizer.
std::string RemoveFirstStyleBlock(std::string html) {
  const std::string lower = LowerAscii(html);
  const size_t open = lower.find("<style");
  const size_t close = lower.find("</style>");
  if (open != std::string::npos && close != std::string::npos && open < close)
    html.erase(open, close + 8 - open);
  return html;
}

// Text pieces are trimmed, lose CR and LF, get "&nbsp;" turned into spaces, and are added only
// while visible; HR, BR and /P end a line, and text inside TITLE or HEAD is skipped until its
// closing tag. Any other tag adds nothing.
void AppendElement(const THTMLElement& e, bool& visible, std::string& out) {
  if (!e.IsTag()) {
    if (visible) out += ReplaceAll(RemoveChars(Trim(e.Content), "\r\n"), "&nbsp;", " ");
    return;
  }
  if (e.Name == "HR" || e.Name == "BR" || e.Name == "/P")
    out += "\r\n";
  else if (e.Name == "TITLE" || e.Name == "HEAD")
    visible = false;
  else if (e.Name == "/TITLE" || e.Name == "/HEAD")
    visible = true;
}

// Reads one item at pos in the way of a non-strict comma list with apostrophe quotes.
std::string ReadListItem(const std::string& s, size_t& pos) {
  std::string item;
  // pos must be inside s. An unquoted item runs to the next blank or comma and may be empty.
  if (s[pos] != '\'') {
    const size_t start = pos;
    while (pos < s.size() && !IsBlankAscii(s[pos]) && s[pos] != ',') ++pos;
    return s.substr(start, pos - start);
  }
  ++pos;
  while (pos < s.size()) {
    if (s[pos] == '\'') {
      // A doubled apostrophe stands for one, so 'it''s' reads as it's; a missing closing quote
      // takes the rest of the text.
      if (pos + 1 < s.size() && s[pos + 1] == '\'') {
        item += '\'';
        pos += 2;
        continue;
      }
      ++pos;  // closing quote
      break;
    }
    item += s[pos++];
  }
  return item;
}

struct PcreCodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};

// Compiled once, at the first call; when compilation fails the pointer is null for the rest of the
// run. The pattern wants a local part of letters, digits, '_', '-' and '.', then '@' and at least
// two domain labels separated by dots.
const pcre2_code* MailAddressPattern() {
  static const std::unique_ptr<pcre2_code, PcreCodeFree> code([] {
    static const char kPattern[] = R"(\A[_a-zA-Z\d\-\.]+@[_a-zA-Z\d\-]+(\.[_a-zA-Z\d\-]+)+\Z)";
    int err = 0;
    PCRE2_SIZE errOffset = 0;
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED, 0, &err,
                         &errOffset, nullptr);
  }());
  return code.get();
}

}  // namespace

std::string ClipForLog(std::string_view text) {
  if (text.size() <= kLogQuoteBytes) return std::string(text);
  size_t cut = kLogQuoteBytes;
  // Back to the first byte of a sequence, so the line stays valid UTF-8.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // The tail gives the full original size, so the reader knows how much was cut.
  return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string HtmlToText(const std::string& html) {
  std::string out;
  try {
    THTMLParser parser;
    parser.Execute(RemoveFirstStyleBlock(html));
    bool visible = true;
    for (const THTMLElement& e : parser.Elements()) AppendElement(e, visible, out);
    // Collapses the empty line that text between two line breaks leaves behind.
    out = Trim(ReplaceAll(out, "\r\n \r\n", "\r\n"));
  } catch (...) {
    // The body is informational: a partial text beats losing the message.
  }
  return out;
}

std::string EscapeControlChars(const std::string& text) { return EscapeLineText(text); }

// Removes CR, LF, space, '=', '_' and '-'.
std::string StripSeparators(const std::string& text) { return RemoveChars(text, "\r\n =_-"); }

// Four upper-case hex digits per UTF-16 unit: u"A" gives "0041"; a surrogate pair gives two
// groups.
std::string TextToHex4(std::u16string_view text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out(text.size() * 4, '0');
  char* digit = out.data();
  for (const char16_t u : text)
    for (int shift = 12; shift >= 0; shift -= 4) *digit++ = kDigits[(u >> shift) & 0xF];
  return out;
}

// Units up to 32 (control characters and space) are not counted. ASCII above the space and 192 to
// 255 count as Latin; 2 Latin of 3 visible gives 666 / 1000 = 0.666, and text with no visible unit
// gives 0.
double LatinRatio(std::u16string_view text) {
  int64_t visible = 0, latin = 0;
  for (char16_t u : text) {
    if (u <= 32) continue;
    ++visible;
    if (u <= 127 || (u >= 192 && u <= 255)) ++latin;
  }
  if (visible == 0) return 0.0;
  // Integer division truncates exactly where a floating product might land just below.
  return static_cast<double>(latin * 1000 / visible) / 1000.0;
}

// Blanks separate items as well as commas do, so "a b" gives two items, and ",a" starts with an
// empty item. Only a comma that is the very last character adds a trailing empty item: "a," gives
// "a" and "", but "a, " gives only "a".
std::vector<std::string> SplitDelimitedList(const std::string& text) {
  std::vector<std::string> items;
  size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < text.size() && IsBlankAscii(text[pos])) ++pos;
  };
  skipBlanks();
  while (pos < text.size()) {
    items.push_back(ReadListItem(text, pos));
    skipBlanks();
    if (pos < text.size() && text[pos] == ',') {
      if (pos + 1 == text.size()) items.emplace_back();
      ++pos;
      skipBlanks();
    }
  }
  return items;
}

// The text after the first '@'; empty when there is none.
std::string MailDomain(const std::string& address) {
  const size_t at = address.find('@');
  return at == std::string::npos ? std::string() : address.substr(at + 1);
}

std::string MailDomainPrefix(const std::string& address) {
  try {
    const std::string domain =
        address.find('@') == std::string::npos ? address : MailDomain(address);
    return domain.substr(0, domain.find('.'));
  } catch (...) {
    return "";
  }
}

// Matches by case-insensitive substring, so item "b.c" accepts both "sub.b.c" and "xb.c". Empty
// items are skipped, and an address without '@' matches nothing.
bool MailDomainInList(const std::string& address, const std::string& list) {
  const std::string domain = LowerAscii(MailDomain(address));
  bool found = false;
  for (const std::string& raw : SplitDelimitedList(list)) {
    const std::string item = LowerAscii(Trim(raw));
    if (!item.empty() && domain.find(item) != std::string::npos) found = true;
  }
  return found;
}

bool IsValidMailAddress(const std::string& text) {
  const pcre2_code* code = MailAddressPattern();
  if (!code) return false;
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
      pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
  if (!match) return false;
  // Any non-negative result, including 0 when the match data is too small for all groups, counts
  // as a match.
  return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                     match.get(), nullptr) >= 0;
}

bool EndsWithCI(const std::string& text, const std::string& suffix) {
  // An empty suffix gives true, whereas HasTextCI and HasStr give false for an empty part.
  if (suffix.size() > text.size()) return false;
  return LowerAscii(text.substr(text.size() - suffix.size())) == LowerAscii(suffix);
}

bool HasTextCI(const std::string& text, const std::string& part) {
  return !part.empty() && LowerAscii(text).find(LowerAscii(part)) != std::string::npos;
}

bool HasStr(const std::string& text, const std::string& part) {
  return !part.empty() && text.find(part) != std::string::npos;
}

// Takes an optional sign and then at least one digit, and nothing else. The negative limit is one
// larger, so "-9223372036854775808" is accepted.
bool ToInt64(const std::string& s, int64_t& value) {
  size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) i = 1;
  if (i == s.size()) return false;
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                  : uint64_t(std::numeric_limits<int64_t>::max());
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    const unsigned digit = static_cast<unsigned>(s[i] - '0');
    // Checked before multiplying, so magnitude * 10 + digit never passes the limit; value is left
    // unchanged on any false result.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // The negation is done in unsigned arithmetic, so the value 2^63 becomes INT64_MIN without
  // signed overflow.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

}  // namespace zev
