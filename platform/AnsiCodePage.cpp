#include "platform/AnsiCodePage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "platform/Ascii.h"

namespace zev {
namespace {

struct Converter {
  iconv_t Handle = reinterpret_cast<iconv_t>(-1);
  ~Converter() {
    if (Handle != reinterpret_cast<iconv_t>(-1)) iconv_close(Handle);
  }
};

// iconv handles carry state, so each thread keeps its own per direction and charset.
iconv_t ConverterFor(const std::string& to, const std::string& from) {
  thread_local std::map<std::string, Converter> cache;
  Converter& c = cache[to + "<" + from];
  if (c.Handle == reinterpret_cast<iconv_t>(-1)) {
    c.Handle = iconv_open(to.c_str(), from.c_str());
    if (c.Handle == reinterpret_cast<iconv_t>(-1))
      throw std::runtime_error("code page not supported: " + from + " -> " + to);
  }
  iconv(c.Handle, nullptr, nullptr, nullptr, nullptr);  // reset shift state
  return c.Handle;
}

// Bytes of the character at p that iconv refused: a whole well-formed sequence
// (a character the code page lacks), else the one bad byte, so an invalid byte
// never takes the characters after it along.
size_t RefusedLength(const char* p, size_t left) {
  const auto b = static_cast<unsigned char>(*p);
  const size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 1;
  if (len > left) return 1;
  for (size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(p[k]) & 0xC0) != 0x80) return 1;
  return len;
}

// Windows-1252 leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D undefined, and iconv refuses
// them; Windows reads them as the C1 controls of the same value and writes those
// back as the same bytes. Files from Windows machines carry them, and a text (or a
// hash over it) must come out as it does there.
bool IsWindows1252(const std::string& codePage) {
  return EqualsIgnoreCase(codePage, "WINDOWS-1252") || EqualsIgnoreCase(codePage, "CP1252") ||
         EqualsIgnoreCase(codePage, "MS-ANSI");
}

bool IsUndefinedIn1252(unsigned char b) {
  return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

// What stands for the input character at p that iconv refused: its bytes in out and
// how many input bytes it takes. '?' (the same byte in every code page and in
// UTF-8) unless it is one of Windows-1252's gaps or their C1 controls.
size_t Substitute(const char* p, size_t left, bool inputIsUtf8, bool c1Gaps, std::string& out) {
  const auto b = static_cast<unsigned char>(*p);
  if (c1Gaps && !inputIsUtf8 && IsUndefinedIn1252(b)) {
    out = {'\xC2', *p};
    return 1;
  }
  if (c1Gaps && inputIsUtf8 && b == 0xC2 && left >= 2 &&
      IsUndefinedIn1252(static_cast<unsigned char>(p[1]))) {
    out = {p[1]};
    return 2;
  }
  out = "?";
  return inputIsUtf8 ? RefusedLength(p, left) : 1;
}

// Converts in, replacing each unconvertible input character (see Substitute).
std::string Convert(std::string_view in, const std::string& to, const std::string& from,
                    bool inputIsUtf8) {
  const bool c1Gaps = IsWindows1252(inputIsUtf8 ? to : from);
  iconv_t cd = ConverterFor(to, from);
  std::string out;
  out.resize(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  std::string substitute;
  while (srcLeft > 0) {
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      const size_t used = static_cast<size_t>(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dstLeft = out.size() - used;
      continue;
    }
    // EILSEQ or EINVAL: skip one input character and write what stands for it.
    const size_t skip = Substitute(src, srcLeft, inputIsUtf8, c1Gaps, substitute);
    src += skip;
    srcLeft -= skip;
    if (dstLeft < 4) {
      const size_t used = static_cast<size_t>(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dstLeft = out.size() - used;
    }
    dst = std::copy(substitute.begin(), substitute.end(), dst);
    dstLeft -= substitute.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(static_cast<size_t>(dst - out.data()));
  return out;
}

// Whether the code page writes the ASCII characters as ASCII does (Windows-1252
// and its kind do; UTF-16 or EBCDIC would not). Then ASCII text, most of what the
// gateway writes, needs no conversion. Found once per thread and code page.
bool KeepsAscii(const std::string& codePage) {
  thread_local std::map<std::string, bool> known;
  const auto it = known.find(codePage);
  if (it != known.end()) return it->second;
  std::string ascii;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  return known[codePage] = Convert(ascii, codePage, "UTF-8", true) == ascii &&
                           Convert(ascii, "UTF-8", codePage, false) == ascii;
}

}  // namespace

std::string AnsiCodePageName() {
  const char* env = std::getenv("ZEV_ANSI_CODEPAGE");
  return (env && *env) ? std::string(env) : std::string("WINDOWS-1252");
}

namespace {

// ASCII text that the code page writes as it is, both ways. The default code page
// keeps ASCII and is known without building its name: every line of the trace and
// of a job file is asked.
bool AsciiKeptAsIs(std::string_view text) {
  if (!IsAscii(text)) return false;
  const char* env = std::getenv("ZEV_ANSI_CODEPAGE");
  return !env || !*env || KeepsAscii(env);
}

}  // namespace

std::string Utf8ToAnsi(std::string_view utf8) {
  if (AsciiKeptAsIs(utf8)) return std::string(utf8);
  return Convert(utf8, AnsiCodePageName(), "UTF-8", true);
}

void AppendAnsi(std::string& out, std::string_view utf8) {
  if (AsciiKeptAsIs(utf8))
    out.append(utf8);
  else
    out += Convert(utf8, AnsiCodePageName(), "UTF-8", true);
}

std::string AnsiToUtf8(std::string_view ansi) {
  if (AsciiKeptAsIs(ansi)) return std::string(ansi);
  return Convert(ansi, "UTF-8", AnsiCodePageName(), false);
}

}  // namespace zev
