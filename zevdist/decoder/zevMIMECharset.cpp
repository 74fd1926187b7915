/*
 * Turns mail text bytes into UTF-8. An empty or ASCII charset name goes to Undeclared, which keeps
 * valid UTF-8 and otherwise reads the bytes in the ANSI code page. Any other name is opened
 * through GMime's iconv wrapper and converted by Convert, falling back to Undeclared when the name
 * cannot be opened; every path ends in valid UTF-8.
 */
#include "zevdist/decoder/zevMIMECharset.h"

#include <gmime/gmime.h>
#include <iconv.h>

#include <cerrno>

#include "zevdist/decoder/zevMIMEGMime.h"
#include "platform/AnsiCodePage.h"
#include "platform/Ascii.h"
#include "platform/Utf16.h"

namespace zev {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Names are lower-cased first, so "US-ASCII" counts as undeclared too.
bool IsUndeclared(std::string_view charset) {
  const std::string lower = LowerAscii(charset);
  return lower.empty() || lower == "us-ascii" || lower == "ascii" || lower == "ansi_x3.4-1968";
}

std::string Undeclared(std::string_view bytes) {
  return IsValidUtf8(bytes) ? std::string(bytes) : ValidUtf8(AnsiToUtf8(bytes));
}

// iconv over the whole input; an invalid or truncated sequence yields one U+FFFD
// and the conversion goes on after its first byte.
std::string Convert(iconv_t cd, std::string_view bytes) {
  std::string out;
  char buf[4096];
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf, static_cast<size_t>(o - buf));
    if (r != static_cast<size_t>(-1)) break;
    // E2BIG only means buf is full; the loop goes round with an empty buffer and iconv resumes
    // where in stopped.
    if (errno == E2BIG) continue;
    out += kReplacement;
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // shift state back to initial
  }
  char* o = buf;
  size_t oLeft = sizeof buf;
  // A last call with no input writes any closing shift sequence of a stateful charset.
  iconv(cd, nullptr, nullptr, &o, &oLeft);
  out.append(buf, static_cast<size_t>(o - buf));
  return out;
}

}  // namespace

std::string ValidUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return Utf16ToUtf8(Utf8ToUtf16(bytes));
}

std::string CharsetToUtf8(std::string_view bytes, std::string_view charset) {
  if (IsUndeclared(charset)) return Undeclared(bytes);
  EnsureGMime();
  const std::string name(charset);
  iconv_t cd = g_mime_iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return Undeclared(bytes);
  std::string out = Convert(cd, bytes);
  g_mime_iconv_close(cd);
  return ValidUtf8(out);
}

}  // namespace zev
