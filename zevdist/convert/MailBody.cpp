/*
 * Turns a decoded mail body into job-file text through free functions that keep no state.
 * PrepareTextBody cuts the body and, for HTML, converts it to text and decodes entities.
 * PrepareBinaryBody strips separators and cuts to twice the limit. CleanBody, used afterwards on
 * text bodies, removes inline image references and collapses blank-line runs. Every cut goes
 * through CutUtf16, which counts UTF-16 units, and entity decoding handles one '&' at a time
 * through DecodeOneEntity, whose code points AppendCodePoint writes back as UTF-8.
 */
#include "zevdist/convert/MailBody.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "common/ServiceLog.h"
#include "common/ksLib2.h"
#include "common/zevGlobalConfig.h"
#include "platform/Utf16.h"

namespace zev {
namespace {

// Caps the rounds of CollapseBlankLines, so even very long blank runs cost at most this many
// passes over the body.
constexpr int kMaxCollapseRounds = 100;

// Code points from 0x10000 up become a surrogate pair: 0x1F600 minus 0x10000 is 0xF600, whose top
// ten bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
void AppendCodePoint(std::string& out, unsigned long cp) {
  std::u16string units;
  if (cp >= 0x10000) {
    cp -= 0x10000;
    units += static_cast<char16_t>(0xD800 + (cp >> 10));
    units += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    units += static_cast<char16_t>(cp);
  }
  out += Utf16ToUtf8(units);
}

// One entity at text[i] == '&'; appends its character and returns its length, or 0
// when it is not one of the decoded forms.
size_t DecodeOneEntity(const std::string& text, size_t i, std::string& out) {
  // Named entities are tried first; only these four are known, so any other name makes
  // DecodeHtmlEntities fail.
  static constexpr struct {
    const char* Name;
    char Ch;
  } kNamed[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
  for (const auto& e : kNamed) {
    const size_t len = std::char_traits<char>::length(e.Name);
    if (text.compare(i, len, e.Name) == 0) {
      out += e.Ch;
      return len;
    }
  }
  if (text.compare(i, 2, "&#") != 0) return 0;
  size_t j = i + 2;
  unsigned long cp = 0;
  // At most eight digits are read (j - i stays below 10), so cp cannot overflow; a ninth digit
  // leaves j on a digit instead of ';' and the entity is refused. Hex forms such as "&#x41;" are
  // never decoded.
  while (j < text.size() && j - i < 10 && std::isdigit(static_cast<unsigned char>(text[j])))
    cp = cp * 10 + static_cast<unsigned long>(text[j++] - '0');
  // The digits must end in ';' and give a code point from 1 to 0x10FFFF outside the surrogate
  // range; for "&#65;" j stops at i+4 and 5 characters are consumed.
  if (j == i + 2 || j >= text.size() || text[j] != ';' || cp == 0 || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  AppendCodePoint(out, cp);
  return j - i + 1;
}

// Erases each "[cid:" through its first ']' and searches again from the front; an opening with no
// ']' after it ends the loop and that rest of the body stays.
std::string RemoveCidReferences(std::string body) {
  for (;;) {
    const size_t start = body.find("[cid:");
    if (start == std::string::npos) break;
    WriteDebugLog(".. [cid: entry found - remove");
    const size_t end = body.find(']', start);
    if (end == std::string::npos) {
      WriteLog(".. [cid: entry found, but no ending tag, exit replace function");
      break;
    }
    body.erase(start, end - start + 1);
  }
  return body;
}

std::string CollapseBlankLines(std::string body) {
  WriteDebugLog(".. search multi repeating linefeed - remove");
  static const std::string kThree = "\r\n\r\n\r\n", kTwo = "\r\n\r\n";
  // Each round turns every non-overlapping triple CRLF into a double, so a run of four CRLFs
  // becomes three and needs a second round to reach two.
  for (int round = 0; body.find(kThree) != std::string::npos; ++round) {
    if (round == kMaxCollapseRounds) {
      WriteDebugLog(".. search multi repeating linefeed - too meny replaces, stop processing!");
      break;
    }
    std::string next;
    size_t pos = 0;
    for (size_t hit; (hit = body.find(kThree, pos)) != std::string::npos; pos = hit + 6)
      next.append(body, pos, hit - pos).append(kTwo);
    next.append(body, pos);
    body = std::move(next);
  }
  return body;
}

}  // namespace

std::string CutUtf16(const std::string& text, int n) {
  if (n < 0) n = 0;
  // A text has no more UTF-16 units than bytes: most are short enough as they are.
  if (text.size() <= static_cast<size_t>(n)) return text;
  std::u16string u = Utf8ToUtf16(text);
  if (u.size() <= static_cast<size_t>(n)) return text;
  size_t cut = static_cast<size_t>(n);
  // With n = 3 and "ab" followed by one emoji, the units kept at first are 'a', 'b' and 0xD83D;
  // the high surrogate is dropped and the result is "ab".
  if (cut > 0 && u[cut - 1] >= 0xD800 && u[cut - 1] <= 0xDBFF) --cut;  // keep pairs whole
  u.resize(cut);
  return Utf16ToUtf8(u);
}

std::string DecodeHtmlEntities(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    const size_t len = DecodeOneEntity(text, i, out);
    // One undecodable '&' discards everything decoded so far; PrepareTextBody takes "" as failure
    // and keeps its input.
    if (len == 0) return "";
    i += len;
  }
  return out;
}

std::string PrepareBinaryBody(const std::string& body, int maxBodyTextSize) {
  WriteLog("CLEAN BODY for Binary");
  return CutUtf16(StripSeparators(body), 2 * maxBodyTextSize);
}

std::string PrepareTextBody(const std::string& body, bool isHtml, int maxBodyTextSize) {
  WriteDebugLog("Limit BODY");
  // The limit is applied to the raw body before HTML conversion, so tags count towards it.
  std::string text = CutUtf16(body, maxBodyTextSize);
  if (isHtml) {
    WriteLog("CONVERT HTML BODY to Plain Text!");
    std::string t = HtmlToText(text);
    // The trace's own text, spelling included: operators' scripts match it.
    WriteLog("Check if HTML text is enbedded in some body tags HTML Content");
    if (t.empty())
      WriteLog("Non valid formatted HTML content found in body tag");
    else
      text = std::move(t);
    WriteLog("Decode HTML Characters from HTML Content");
    t = DecodeHtmlEntities(text);
    if (t.empty())
      WriteLog("Non special HTML Characters found to decode");
    else
      text = std::move(t);
  }
  // An empty body is sent as one CR, never as nothing.
  return text.empty() ? std::string("\r") : text;
}

std::string CleanBody(const std::string& body) {
  // References are removed first, so blank lines that a removed reference stood between are
  // collapsed too.
  return CollapseBlankLines(RemoveCidReferences(body));
}

}  // namespace zev
