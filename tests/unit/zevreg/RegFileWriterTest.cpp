/*
 * Checks that FormatRegValue writes a value as one regedit 5.00 line, that long hex lists wrap the
 * way regedit wraps them, and that FormatRegText lays out whole keys. Names and plain strings are
 * written quoted and escaped, a dword as eight hex digits, and other data as comma-separated hex
 * bytes after a hex(n) tag, with strings stored as UTF-16LE and ending in a zero terminator.
 */
#include <gtest/gtest.h>

#include "tools/zevreg/RegFileWriter.h"

namespace zev {
namespace {

// Builds a value with no bytes and only Number set, for types such as qword whose text comes from
// Number.
RegValue Typed(const std::string& name, RegType type, uint64_t number) {
  RegValue v = RegValue::Raw(name, type, {});
  v.Number = number;
  return v;
}

struct TValueCase {
  const char* Title;
  RegValue Value;
  std::string Line;
};

TEST(RegFileWriter, WritesEachTypeAsRegeditDoes) {
  // A string with a line break becomes hex(1) bytes instead of a quoted string; an empty multi
  // string is just its terminator, 00,00; type 0x20 is tagged hex(20).
  const TValueCase cases[] = {
      {"escapes", RegValue::String("a\"b\\c", "x\\y\"z"), R"("a\"b\\c"="x\\y\"z")"},
      {"default value", RegValue::String("", "v"), R"(@="v")"},
      {"dword", RegValue::Dword("d", 10), R"("d"=dword:0000000a)"},
      {"binary", RegValue::Raw("b", RegType::Binary, {0x00, 0xAB}), R"("b"=hex:00,ab)"},
      {"empty binary", RegValue::Raw("b", RegType::Binary, {}), R"("b"=hex:)"},
      {"expand string", RegValue::String("e", "A\xC3\xBC", RegType::ExpandSz),
       R"("e"=hex(2):41,00,fc,00,00,00)"},
      {"multi string", RegValue::MultiString("m", {"a", "b"}),
       R"("m"=hex(7):61,00,00,00,62,00,00,00,00,00)"},
      {"empty multi string", RegValue::MultiString("m", {}), R"("m"=hex(7):00,00)"},
      {"qword", Typed("q", RegType::Qword, 0x12A05F200), R"("q"=hex(b):00,f2,05,2a,01,00,00,00)"},
      {"other type", RegValue::Raw("n", static_cast<RegType>(0x20), {1}), R"("n"=hex(20):01)"},
      {"string with a line break", RegValue::String("s", "a\nb"),
       R"("s"=hex(1):61,00,0a,00,62,00,00,00)"},
  };
  for (const TValueCase& c : cases) {
    SCOPED_TRACE(c.Title);
    EXPECT_EQ(FormatRegValue(c.Value), c.Line);
  }
}

// The wrapping of a value Windows itself exports this way: 21 bytes after
// "Path"=hex(2):, then 25 per continuation line.
TEST(RegFileWriter, WrapsLongHexListsLikeRegedit) {
  // This Path value has 36 characters, giving 74 UTF-16 bytes: 21 on the first line, then 25, 25
  // and 3.
  const RegValue path =
      RegValue::String("Path", "%SystemRoot%\\system32;%SystemRoot%;", RegType::ExpandSz);
  EXPECT_EQ(FormatRegValue(path),
            "\"Path\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,\\\r\n"
            "  00,25,00,5c,00,73,00,79,00,73,00,74,00,65,00,6d,00,33,00,32,00,3b,00,25,00,\\\r\n"
            "  53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,25,00,3b,00,00,\\\r\n"
            "  00");
  // A line breaks only once it has reached 77 characters, so here it takes 80 columns.
  std::vector<uint8_t> bytes(26);
  // 26 bytes with "abc": the 10-character prefix plus 23 bytes at three characters each reaches
  // 79, and the backslash makes 80, so the first line holds 23 bytes and three are left over.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(
      FormatRegValue(RegValue::Raw("abc", RegType::Binary, bytes)),
      "\"abc\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\r\n"
      "  17,18,19");
}

TEST(RegFileWriter, KeepsEveryWrappedLineWithinEightyColumns) {
  // Names from empty up to 69 characters, each with 300 zero bytes, so every case wraps many
  // times.
  for (size_t nameLength : {0u, 1u, 7u, 40u, 69u}) {  // 69: the longest name that fits
    SCOPED_TRACE(nameLength);
    const std::string text = FormatRegValue(
        RegValue::Raw(std::string(nameLength, 'n'), RegType::Binary, std::vector<uint8_t>(300)));
    size_t start = 0;
    // Walks the text line by line on CRLF; the last line has no CRLF and is not checked. Each
    // wrapped line must end in ",\" and be followed by two blanks.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      EXPECT_LE(end - start, 80u);
      EXPECT_EQ(text.substr(end - 2, 2), ",\\");
      EXPECT_EQ(text.substr(end + 2, 2), "  ");
    }
  }
}

TEST(RegFileWriter, LaysOutKeysWithHeaderAndBlankLines) {
  // Each key becomes a bracketed line under the header, followed by its values and a blank line,
  // even when it has no values.
  const std::string text =
      FormatRegText({{"SOFTWARE\\A", {RegValue::Dword("d", 1)}}, {"SOFTWARE\\A\\B", {}}});
  EXPECT_EQ(text,
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n\"d\"=dword:00000001\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B]\r\n\r\n");
}

}  // namespace
}  // namespace zev
