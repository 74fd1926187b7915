/*
 * Turns the decoded text of a .reg file into a list of RegOp entries, checking every line and
 * stopping at the first bad one. ParseRegFile reads and decodes the bytes, and ParseRegText hands
 * the text to a one-use TRegParser. Parse first has SplitLines blank comments and join continued
 * lines, then checks the header and sends each line to ParseKeyLine or ParseValueLine. Value lines
 * go on through ParseData to the string, dword or hex readers. The parser's current key and key
 * state are shared by these steps, so each value is filed under the last key line read.
 */
#include "tools/zevreg/RegFileParser.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/Ascii.h"
#include "tools/zevreg/RegEncoding.h"
#include "tools/zevreg/RegKeyName.h"
#include "tools/zevreg/RegValueBytes.h"

namespace zev {
namespace {

// The two accepted headers. The first also makes string-typed hex data be read as UTF-16LE (see
// FUnicode).
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";

// One logical line: the physical lines a trailing backslash joined into one, with comment lines
// already blanked.
struct TLine {
  std::string Text;
  int Number = 0;  // first physical line, for messages
};

// A view without the blanks regedit writes around a line (space, tab, a CR left
// by a CR LF file); the parser keeps views into the file's text.
std::string_view TrimRegLine(std::string_view s) {
  const size_t begin = s.find_first_not_of(" \t\r");
  // An all-blank line gives an empty view, so callers can simply test empty().
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

// Quotes a piece of the input for a message, cut short so one bad line of a long
// hex list does not flood the terminal.
std::string Quote(std::string_view s) {
  constexpr size_t kMax = 60;
  if (s.size() > kMax) return "\"" + std::string(s.substr(0, kMax)) + "...\"";
  return "\"" + std::string(s) + "\"";
}

bool IsHexDigits(std::string_view s) {
  // Empty input is refused, so "dword:" or "hex()" with no digits fails here.
  return !s.empty() && s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Holds the state of one parse: the file name for messages, the output list and the key that the
// following value lines belong to. ParseRegText builds one per call, and it is not reused.
class TRegParser {
 public:
  TRegParser(const std::string& fileName, std::vector<RegOp>* ops)
      : FFileName(fileName), FOps(ops) {}

  Status Parse(std::string_view text);

 private:
  // None holds until the first key line, and Deleted holds after [-KEY]. Value lines are accepted
  // only in Open.
  enum class TKeyState { None, Open, Deleted };

  Status Fail(int line, const std::string& what) const {
    return Status::Error(FFileName + ":" + std::to_string(line) + ": " + what);
  }
  Status SplitLines(std::string_view text, std::vector<TLine>* lines) const;
  Status ParseKeyLine(std::string_view t, int line);
  Status ParseValueLine(std::string_view t, int line);
  Status ReadQuoted(std::string_view t, size_t* pos, std::string* out, int line) const;
  Status ParseData(const std::string& name, std::string_view data, int line);
  Status ParseDword(const std::string& name, std::string_view data, int line);
  Status ParseHex(const std::string& name, std::string_view data, int line);
  void Add(RegOpKind kind, RegValue value, int line) {
    FOps->push_back(RegOp{kind, FKey, std::move(value), line});
  }

  // This is a reference, so the parser must not outlive the name it was given. That holds because
  // ParseRegText uses the parser within one statement.
  const std::string& FFileName;
  std::vector<RegOp>* FOps;
  bool FUnicode = true;  // 5.00 file: hex(2)/hex(7) bytes are UTF-16LE, else ANSI
  TKeyState FKeyState = TKeyState::None;
  std::string FKey;
};

// Splits at LF (a CR before it is dropped) and joins a line that ends with a
// backslash to the next one, as regedit wraps long hex lists. Comments never continue.
Status TRegParser::SplitLines(std::string_view text, std::vector<TLine>* lines) const {
  int number = 0;
  bool continued = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (continued) {
      // Inside a continuation the next physical line is appended trimmed, which drops regedit's
      // two-space indent: "hex:01,02,\" followed by "  03" gives "hex:01,02,03".
      piece = TrimRegLine(piece);
    } else {
      // Each logical line starts here and records the physical line it began on.
      lines->push_back(TLine{"", number});
      const std::string_view t = TrimRegLine(piece);
      // A comment line keeps its slot but gets empty text, so Parse skips it and it cannot start a
      // continuation.
      if (!t.empty() && t[0] == ';') piece = {};
    }
    std::string& joined = lines->back().Text;
    joined.append(piece);
    while (!joined.empty() &&
           (joined.back() == '\r' || joined.back() == ' ' || joined.back() == '\t'))
      joined.pop_back();
    // A key line ending in a backslash is not joined. It reaches ParseKeyLine as written and fails
    // there for lacking ']', instead of swallowing the next line.
    continued = !joined.empty() && joined.back() == '\\' && TrimRegLine(joined)[0] != '[';
    if (continued) joined.pop_back();
  }
  // A backslash on the last line is reported at the physical line where that logical line began.
  if (continued) return Fail(lines->back().Number, "the line continues with \\ but the file ends");
  return Status::Ok();
}

Status TRegParser::Parse(std::string_view text) {
  std::vector<TLine> lines;
  if (Status s = SplitLines(text, &lines); !s) return s;
  size_t i = 0;
  while (i < lines.size() && TrimRegLine(lines[i].Text).empty()) ++i;
  const std::string_view header = i < lines.size() ? TrimRegLine(lines[i].Text) : std::string_view();
  if (header != kHeader5 && header != kHeader4)
    return Fail(i < lines.size() ? lines[i].Number : 1,
                "not a registry file: the first line must be \"" + std::string(kHeader5) +
                    "\" or \"" + std::string(kHeader4) + "\"");
  // REGEDIT4 files carry 8-bit text in string-typed hex data, which ValueFromBytes then reads with
  // the ANSI code page.
  FUnicode = header == kHeader5;
  for (++i; i < lines.size(); ++i) {
    const std::string_view t = TrimRegLine(lines[i].Text);
    const int line = lines[i].Number;
    Status s;
    if (t.empty() || t[0] == ';')
      continue;
    else if (t[0] == '[')
      s = ParseKeyLine(t, line);
    else if (t[0] == '"' || t[0] == '@')
      s = ParseValueLine(t, line);
    else
      s = Fail(line, "expected [KEY], \"name\"=data or @=data, found " + Quote(t));
    if (!s) return s;
  }
  return Status::Ok();
}

// Example: "[-HKLM\SOFTWARE\X]" loses its brackets and the '-', ParseRootedKey maps the name to
// its path below the root, and a DeleteKey op is added.
Status TRegParser::ParseKeyLine(std::string_view t, int line) {
  // A lone "[" fails here, since its last character is '[' rather than ']'.
  if (t.back() != ']') return Fail(line, "key line does not end with ']': " + Quote(t));
  std::string_view inner = t.substr(1, t.size() - 2);
  const bool remove = !inner.empty() && inner[0] == '-';
  if (remove) inner.remove_prefix(1);
  std::string key;
  if (Status s = ParseRootedKey(std::string(inner), &key); !s) return Fail(line, s.message());
  // FKey must be set before Add, because Add files the op under FKey.
  FKey = key;
  FKeyState = remove ? TKeyState::Deleted : TKeyState::Open;
  Add(remove ? RegOpKind::DeleteKey : RegOpKind::CreateKey, RegValue(), line);
  return Status::Ok();
}

Status TRegParser::ParseValueLine(std::string_view t, int line) {
  if (FKeyState == TKeyState::None) return Fail(line, "value line before any key: " + Quote(t));
  if (FKeyState == TKeyState::Deleted)
    return Fail(line, "value line below a deleted [-KEY]: " + Quote(t));
  // For '@' the name stays empty, meaning the default value, and reading resumes after the '@'.
  size_t pos = 1;  // past '@'
  std::string name;
  if (t[0] == '"') {
    pos = 0;
    if (Status s = ReadQuoted(t, &pos, &name, line); !s) return s;
  }
  // Blanks around '=' are allowed, so "name" = dword:1 parses.
  const std::string_view rest = TrimRegLine(t.substr(pos));
  if (rest.empty() || rest[0] != '=')
    return Fail(line, "expected '=' after the value name: " + Quote(t));
  return ParseData(name, TrimRegLine(rest.substr(1)), line);
}

// Reads a quoted string at t[*pos] with regedit's two escapes, \\ and \"; moves *pos
// past the closing quote. A NUL is refused: a string ends at its first NUL wherever it
// is read back (hex(1), hex(2), the programs' C strings), so the text would not be
// the value that gets used.
Status TRegParser::ReadQuoted(std::string_view t, size_t* pos, std::string* out, int line) const {
  // Scanning starts after the opening quote. Characters are appended to out, which is not cleared
  // first.
  for (size_t i = *pos + 1; i < t.size(); ++i) {
    if (t[i] == '"') {
      *pos = i + 1;
      return Status::Ok();
    }
    if (t[i] == '\0')
      return Fail(line, "NUL character in a string: " + Quote(t.substr(*pos, i - *pos)));
    if (t[i] == '\\') {
      // A backslash as the last character leaves the loop, and the string is reported as
      // unterminated.
      if (++i == t.size()) break;
      if (t[i] != '\\' && t[i] != '"')
        return Fail(line, "unknown escape \"\\" + std::string(1, t[i]) +
                              "\" in a string (write a backslash as \\\\): " + Quote(t));
    }
    *out += t[i];
  }
  return Fail(line, "unterminated string: " + Quote(t.substr(*pos)));
}

Status TRegParser::ParseData(const std::string& name, std::string_view data, int line) {
  // "name"=- deletes the value. The op carries only the name.
  if (data == "-") {
    Add(RegOpKind::DeleteValue, RegValue::String(name, ""), line);
    return Status::Ok();
  }
  if (!data.empty() && data[0] == '"') {
    size_t pos = 0;
    std::string text;
    if (Status s = ReadQuoted(data, &pos, &text, line); !s) return s;
    // After the closing quote only blanks or a ';' comment may follow. A ';' inside the quotes was
    // already read as text.
    const std::string_view after = TrimRegLine(data.substr(pos));
    if (!after.empty() && after[0] != ';')
      return Fail(line, "unexpected text after the string: " + Quote(after));
    Add(RegOpKind::SetValue, RegValue::String(name, text), line);
    return Status::Ok();
  }
  // Outside quotes, everything from the first ';' is a comment.
  const std::string_view bare = TrimRegLine(data.substr(0, data.find(';')));  // drop a comment
  if (StartsWithIgnoreCase(bare, "dword:")) return ParseDword(name, bare, line);
  if (StartsWithIgnoreCase(bare, "hex")) return ParseHex(name, bare, line);
  return Fail(line, "unknown value type: " + Quote(data));
}

// regedit writes 8 digits but reads 1 to 8, and hand-edited files hold "dword:1".
Status TRegParser::ParseDword(const std::string& name, std::string_view data, int line) {
  // Skips the six characters of "dword:". Examples: "dword:1" gives 1, and "dword:000000ff" gives
  // 255.
  const std::string_view digits = data.substr(6);
  if (!IsHexDigits(digits)) return Fail(line, "dword value is not a number: " + Quote(data));
  if (digits.size() > 8)
    return Fail(line, "dword value must have 1 to 8 hex digits: " + Quote(data));
  // Eight hex digits at most always fit in 32 bits, and the digits were checked, so stoul cannot
  // throw here.
  const auto number = static_cast<uint32_t>(std::stoul(std::string(digits), nullptr, 16));
  Add(RegOpKind::SetValue, RegValue::Dword(name, number), line);
  return Status::Ok();
}

// hex:xx,xx,... is REG_BINARY; hex(n):xx,... carries a value of type n (hex number).
Status TRegParser::ParseHex(const std::string& name, std::string_view data, int line) {
  uint32_t type = static_cast<uint32_t>(RegType::Binary);
  size_t colon = 3;
  // Example: for "hex(2):41,00,00,00" the number is "2", type becomes 2 and colon becomes 6. A
  // plain "hex:01" keeps REG_BINARY with colon at 3.
  if (data.size() > 3 && data[3] == '(') {
    // Because data[3] is '(', close falls after index 3. A missing ')' gives an empty number and
    // fails the check below.
    const size_t close = data.find(')');
    const std::string_view number =
        close == std::string_view::npos ? std::string_view() : data.substr(4, close - 4);
    if (!IsHexDigits(number) || number.size() > 8)
      return Fail(line, "unknown value type: " + Quote(data));
    type = static_cast<uint32_t>(std::stoul(std::string(number), nullptr, 16));
    colon = close + 1;
  }
  if (colon >= data.size() || data[colon] != ':')
    return Fail(line, "unknown value type: " + Quote(data));
  std::vector<uint8_t> bytes;
  std::string bad;
  if (!ParseHexByteList(data.substr(colon + 1), &bytes, &bad))
    return Fail(line, "malformed hex byte " + Quote(bad) + " in " + Quote(data));
  RegValue value;
  std::string problem;
  // FUnicode decides whether string-typed bytes are read as UTF-16LE or as ANSI.
  if (!ValueFromBytes(name, static_cast<RegType>(type), bytes, FUnicode, &value, &problem))
    return Fail(line, std::string(data.substr(0, colon)) + " " + problem);
  Add(RegOpKind::SetValue, std::move(value), line);
  return Status::Ok();
}

}  // namespace

// The temporary parser lives until the end of this statement, which covers its reference to
// fileName.
Status ParseRegText(std::string_view text, const std::string& fileName, std::vector<RegOp>* ops) {
  return TRegParser(fileName, ops).Parse(text);
}

Status ParseRegFile(const std::string& path, std::vector<RegOp>* ops) {
  // Binary mode passes the bytes through unchanged, so the decoder sees any BOM, UTF-16 and CR LF
  // as written.
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::FromErrno("cannot read " + path, errno);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // bad() catches a read failure after a successful open. An empty file reads fine and is then
  // refused at the header.
  if (in.bad()) return Status::FromErrno("cannot read " + path, errno);
  // The detected encoding is not requested; only the header decides how string hex data is read.
  return ParseRegText(DecodeRegFileBytes(bytes.str()), path, ops);
}

}  // namespace zev
