// Reading the main fields of a job file or a mail.
#include "tools/zevq/ItemContent.h"

#include <fstream>

#include "common/ksLib2.h"
#include "platform/AnsiCodePage.h"
#include "platform/Ascii.h"
#include "platform/Utf16.h"

namespace zev {
namespace {

// Only this many bytes are kept; Head asks for one more byte to tell whether the file is longer.
constexpr size_t kReadBytes = 64 * 1024;

// If the stream is still good after the read, all kReadBytes + 1 bytes arrived; otherwise gcount
// tells how many did. A 70000-byte file gives 65536 bytes with cut set, and an unreadable file
// gives an empty string.
std::string Head(const std::string& path, bool& cut) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(kReadBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(in ? bytes.size() : static_cast<size_t>(in.gcount()));
  cut = bytes.size() > kReadBytes;
  if (cut) bytes.resize(kReadBytes);
  return bytes;
}

// Splits on LF and drops one CR before each LF; a final LF adds no empty line, so "a\r\nb\n" gives
// {"a", "b"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

// A header value may be UTF-8 or 8-bit in the code page.
std::string HeaderText(const std::string& value) {
  return ClipForLog(IsValidUtf8(value) ? value : AnsiToUtf8(value));
}

std::vector<TContentLine> JobLines(const std::vector<std::string>& lines) {
  std::vector<TContentLine> out;
  for (const std::string& line : lines) {
    const size_t colon = line.find(':');
    const std::string tag = colon == std::string::npos ? line : line.substr(0, colon);
    // SB, MB and MS lines are left out; a line without a colon keeps the whole line as its tag and
    // gets an empty value.
    if (tag == "SB" || tag == "MB" || tag == "MS") continue;
    const std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    out.push_back({tag, ClipForLog(AnsiToUtf8(value))});
  }
  return out;
}

bool IsShownHeader(const std::string& name) {
  static const char* const kShown[] = {"x-receiver", "x-sender", "x-remote-ip", "from",
                                       "reply-to",   "to",       "cc",          "subject",
                                       "date",       "message-id"};
  for (const char* shown : kShown)
    if (EqualsIgnoreCase(name, shown)) return true;
  return false;
}

std::vector<TContentLine> MailLines(const std::vector<std::string>& lines, bool cut) {
  std::vector<std::pair<std::string, std::string>> fields;
  bool ended = false;
  for (const std::string& line : lines) {
    // An empty line ends the header; nothing after it is looked at.
    if (line.empty()) {
      ended = true;
      break;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !fields.empty()) {
      fields.back().second += " " + Trim(line);  // a folded line
      continue;
    }
    const size_t colon = line.find(':');
    // Lines without a colon, or with a colon first, are skipped.
    if (colon == std::string::npos || colon == 0) continue;
    fields.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
  }
  std::vector<TContentLine> out;
  for (const auto& [name, value] : fields)
    if (IsShownHeader(name)) out.push_back({name, HeaderText(value)});
  // The note is added only when the bytes read were cut and never reached the header's end.
  if (cut && !ended) out.push_back({"(header)", "longer than 64 KiB; the rest is not shown"});
  return out;
}

}  // namespace

std::vector<TContentLine> DescribeContent(const std::string& path) {
  bool cut = false;
  const std::string head = Head(path, cut);
  const std::vector<std::string> lines = Lines(head);
  // A file starting with "FN:" is read as a job file, any other file as a mail.
  return head.rfind("FN:", 0) == 0 ? JobLines(lines) : MailLines(lines, cut);
}

}  // namespace zev
