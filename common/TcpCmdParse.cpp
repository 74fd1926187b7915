// Line editing and parameter splitting of the console's input.
#include "common/TcpCmdParse.h"

#include <algorithm>

namespace zev {
namespace {

bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// Removes the last character of out (a whole UTF-8 sequence, or one stray byte) and
// returns how many columns it took.
int EraseLastChar(std::string& out) {
  size_t n = 0;
  while (n < 3 && n < out.size() && IsContinuationByte(out[out.size() - 1 - n])) ++n;
  if (n < out.size() && static_cast<unsigned char>(out[out.size() - 1 - n]) >= 0xC0)
    ++n;  // the lead byte of the sequence
  else if (n == 0)
    n = 1;
  n = std::min(n, out.size());
  int columns = 0;
  for (size_t k = out.size() - n; k < out.size(); ++k)
    if (!IsContinuationByte(out[k])) ++columns;
  // erase rather than resize: GCC 12 at -O3 warns (-Wrestrict) on the growing branch
  // of resize, which a shrink never takes.
  out.erase(out.size() - n);
  return columns;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads a quoted parameter starting after its opening quote; returns the index after
// the closing quote (or the end of the line).
size_t ReadQuoted(std::string_view line, size_t i, std::string& out) {
  while (i < line.size()) {
    if (line[i] != '"') {
      out += line[i++];
    } else if (i + 1 < line.size() && line[i + 1] == '"') {
      out += '"';
      i += 2;
    } else {
      return i + 1;
    }
  }
  return i;
}

}  // namespace

std::string EditReceivedLine(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  int column = 0;  // in characters, so a TAB lines up on the peer's terminal
  for (const char c : raw) {
    if (c == '\b') {
      column -= EraseLastChar(out);
    } else if (c == '\t') {
      const int spaces = 8 - column % 8;
      out.append(static_cast<size_t>(spaces), ' ');
      column += spaces;
    } else {
      out += c;
      if (!IsContinuationByte(c)) ++column;
    }
  }
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
  return out;
}

int32_t SplitConsoleParams(std::string_view line, TConsoleParams& param) {
  for (std::string& p : param) p.clear();
  int32_t count = 0;
  size_t i = 0;
  while (count < kMaxConsoleParams) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) break;
    std::string& p = param[static_cast<size_t>(count++)];
    if (line[i] == '"') {
      i = ReadQuoted(line, i + 1, p);
    } else {
      while (i < line.size() && !IsBlank(line[i])) p += line[i++];
    }
  }
  return count;
}

}  // namespace zev
