/*
 * Checks that .reg text becomes the expected list of RegOp operations and that raw file bytes
 * decode to UTF-8 text. Describe flattens each operation to one string, and ParseOk fails the test
 * on a parse error, so each case compares plain string lists. The cases cover each entry syntax,
 * the line recorded for each operation, errors that start with file name and line number, and the
 * encodings a .reg file can arrive in.
 */
#include <gtest/gtest.h>

#include "tools/zevreg/RegCommands.h"
#include "tools/zevreg/RegEncoding.h"
#include "tools/zevreg/RegFileParser.h"

namespace zev {
namespace {

const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";
const std::string kKeyA = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n";

// One operation as "verb key|name|type|data", data as query prints it.
std::string Describe(const RegOp& op) {
  // The string is "verb key|name|type|data", with data formatted by QueryDataText as query prints
  // it; "?" is only reached for a kind outside the four cases.
  switch (op.Kind) {
    case RegOpKind::CreateKey:
      return "key " + op.Key;
    case RegOpKind::DeleteKey:
      return "-key " + op.Key;
    case RegOpKind::DeleteValue:
      return "-value " + op.Key + "|" + op.Value.Name;
    case RegOpKind::SetValue:
      return "set " + op.Key + "|" + op.Value.Name + "|" + RegTypeName(op.Value.Type) + "|" +
             QueryDataText(op.Value);
  }
  return "?";
}

std::vector<std::string> ParseOk(const std::string& text) {
  std::vector<RegOp> ops;
  // Whatever was parsed is still described after a failure, so the later comparison shows how far
  // parsing got.
  const Status s = ParseRegText(text, "t.reg", &ops);
  EXPECT_TRUE(s.ok()) << s.message();
  std::vector<std::string> described;
  for (const RegOp& op : ops) described.push_back(Describe(op));
  return described;
}

struct TParseCase {
  const char* Title;
  std::string Text;  // after the 5.00 header unless it brings its own
  std::vector<std::string> Expected;
};

TEST(RegFileParser, UnderstandsEveryEntryKind) {
  // Keys lose their HKEY_LOCAL_MACHINE or HKLM prefix; a doubled or trailing backslash in a key
  // path is collapsed, giving SOFTWARE\A. hex(2) and hex(7) are read as UTF-16LE, hex(b) as an
  // 8-byte little-endian number, and unknown type numbers keep their bytes. A trailing backslash
  // continues a line, and text after ';' outside a string is a comment.
  const std::string key = "key SOFTWARE\\A";
  const TParseCase cases[] = {
      {"string escapes",
       kKeyA + R"("Path"="c:\\zevlink \"x\"")" + "\r\n",
       {key, R"(set SOFTWARE\A|Path|REG_SZ|c:\zevlink "x")"}},
      {"escaped name, blanks around =",
       kKeyA + R"("a\\b\"c" = "")" + "\r\n",
       {key, R"(set SOFTWARE\A|a\b"c|REG_SZ|)"}},
      {"default value", kKeyA + "@=\"dflt\"\r\n", {key, "set SOFTWARE\\A||REG_SZ|dflt"}},
      {"dword, any case",
       kKeyA + "\"d\"=dword:0000000a\r\n\"e\"=DWORD:FFFFFFFF\r\n",
       {key, "set SOFTWARE\\A|d|REG_DWORD|0xa", "set SOFTWARE\\A|e|REG_DWORD|0xffffffff"}},
      {"dword of 1 to 8 digits, as regedit reads them",
       kKeyA + "\"Debug\"=dword:1\r\n\"p\"=dword:1F90\r\n\"z\"=dword:0\r\n",
       {key, "set SOFTWARE\\A|Debug|REG_DWORD|0x1", "set SOFTWARE\\A|p|REG_DWORD|0x1f90",
        "set SOFTWARE\\A|z|REG_DWORD|0x0"}},
      {"binary, empty binary",
       kKeyA + "\"b\"=hex:00,ff,1A\r\n\"e\"=hex:\r\n",
       {key, "set SOFTWARE\\A|b|REG_BINARY|00FF1A", "set SOFTWARE\\A|e|REG_BINARY|"}},
      {"expand string as UTF-16LE",
       kKeyA + "\"x\"=hex(2):25,00,41,00,25,00,fc,00,ac,20,00,00\r\n",
       {key, "set SOFTWARE\\A|x|REG_EXPAND_SZ|%A%\xC3\xBC\xE2\x82\xAC"}},
      {"multi string",
       kKeyA + "\"m\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n",
       {key, "set SOFTWARE\\A|m|REG_MULTI_SZ|a\\0b"}},
      {"numbers as hex(4), hex(b)",
       kKeyA + "\"d\"=hex(4):0a,00,00,00\r\n\"q\"=hex(b):00,f2,05,2a,01,00,00,00\r\n",
       {key, "set SOFTWARE\\A|d|REG_DWORD|0xa", "set SOFTWARE\\A|q|REG_QWORD|0x12a05f200"}},
      {"other types kept as bytes",
       kKeyA + "\"n\"=hex(0):01\r\n\"u\"=hex(5):01,02\r\n",
       {key, "set SOFTWARE\\A|n|REG_NONE|01", "set SOFTWARE\\A|u|REG_UNKNOWN(5)|0102"}},
      {"continued lines",
       kKeyA + "\"b\"=hex:01,02,\\\r\n  03,04,\\\r\n\t05\r\n",
       {key, "set SOFTWARE\\A|b|REG_BINARY|0102030405"}},
      {"comments, blank lines, LF only",
       "; exported\n\n[HKLM\\SOFTWARE\\A]\n; a path c:\\\n\"a\"=\"b\" ; note\n\"d\"=dword:00000001 "
       ";x\n",
       {key, "set SOFTWARE\\A|a|REG_SZ|b", "set SOFTWARE\\A|d|REG_DWORD|0x1"}},
      {"deletions",
       "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n" + kKeyA + "\"gone\"=-\r\n",
       {"-key SOFTWARE\\Old", key, "-value SOFTWARE\\A|gone"}},
      {"root in any case", "[hkey_local_machine\\SOFTWARE\\\\A\\]\r\n", {key}},
      {"REGEDIT4: hex(2) bytes are ANSI",
       "REGEDIT4\r\n\r\n" + kKeyA + "\"x\"=hex(2):5a,fc,80,00\r\n",
       {key, "set SOFTWARE\\A|x|REG_EXPAND_SZ|Z\xC3\xBC\xE2\x82\xAC"}},
  };
  for (const TParseCase& c : cases) {
    SCOPED_TRACE(c.Title);
    // rfind from position 0 is a prefix test; only the REGEDIT4 case brings its own header.
    const bool ownHeader = c.Text.rfind("REGEDIT4", 0) == 0;
    EXPECT_EQ(ParseOk(ownHeader ? c.Text : kHeader + c.Text), c.Expected);
  }
}

TEST(RegFileParser, RecordsTheLineOfEachOperation) {
  std::vector<RegOp> ops;
  ASSERT_TRUE(ParseRegText(kHeader + kKeyA + "\"b\"=hex:01,\\\r\n  02\r\n\r\n\"c\"=\"x\"\r\n",
                           "t.reg", &ops));
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].Line, 3);
  EXPECT_EQ(ops[1].Line, 4);
  EXPECT_EQ(ops[2].Line, 7);
}

struct TBadCase {
  std::string Text;  // whole file
  int Line;
  const char* Fragment;
};

TEST(RegFileParser, RejectsMalformedInputNamingFileAndLine) {
  const std::string h = kHeader;    // lines 1-2
  const std::string k = h + kKeyA;  // line 3
  const TBadCase cases[] = {
      {"REGEDIT5\r\n[HKLM\\A]\r\n", 1, "not a registry file"},
      {"", 1, "not a registry file"},
      {h + "\"a\"=\"b\"\r\n", 3, "value line before any key"},
      {h + "[HKEY_CURRENT_USER\\Software\\A]\r\n", 3, "only HKEY_LOCAL_MACHINE (HKLM)"},
      {h + "[SOFTWARE\\A]\r\n", 3, "must start with HKLM"},
      {h + "[HKLM\\SOFTWARE\\A\r\n", 3, "does not end with ']'"},
      {k + "\"a\"=str:x\r\n", 4, "unknown value type: \"str:x\""},
      {k + "\"a\"=hex(z):01\r\n", 4, "unknown value type"},
      {k + "\"a\"=hex;01\r\n", 4, "unknown value type"},
      {k + "\"a\"=dword:xyz\r\n", 4, "dword value is not a number: \"dword:xyz\""},
      {k + "\"a\"=dword:\r\n", 4, "dword value is not a number"},
      {k + "\"a\"=dword:000000001\r\n", 4, "1 to 8 hex digits"},
      {k + "\"a\"=\"abc\r\n", 4, "unterminated string"},
      {k + "\"abc=\"x\"\r\n", 4, "expected '='"},
      {k + "\"a\"=\"ends in \\\"\r\n", 4, "unterminated string"},
      {k + "\"a\"=\"c:\\temp\"\r\n", 4, "unknown escape \"\\t\""},
      {k + "\"a\"=\"b\" c\r\n", 4, "unexpected text after the string"},
      {k + std::string("\"a\"=\"x\0y\"\r\n", 11), 4, "NUL character in a string"},
      {k + std::string("\"a\0b\"=\"x\"\r\n", 12), 4, "NUL character in a string"},
      {k + "\"a\" \"b\"\r\n", 4, "expected '='"},
      {k + "\"a\"=hex:01,0g\r\n", 4, "malformed hex byte \"0g\""},
      {k + "\"a\"=hex:01,,02\r\n", 4, "malformed hex byte"},
      {k + "\"a\"=hex:01,\\\r\n  123\r\n", 4, "malformed hex byte \"123\""},
      {k + "\"a\"=hex:01,\\\r\n", 4, "file ends"},
      {k + "\"a\"=hex(2):41,00,42\r\n", 4, "odd number of bytes"},
      {k + "\"a\"=hex(4):01,00\r\n", 4, "4 bytes"},
      {h + "[-HKLM\\SOFTWARE\\A]\r\n\"a\"=\"b\"\r\n", 4, "below a deleted"},
      {k + "\r\n\r\nfoo\r\n", 6, "expected [KEY]"},
  };
  for (const TBadCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::vector<RegOp> ops;
    const Status s = ParseRegText(c.Text, "settings.reg", &ops);
    ASSERT_FALSE(s.ok());
    // rfind from position 0 returning 0 means the message begins with the prefix.
    EXPECT_EQ(s.message().rfind("settings.reg:" + std::to_string(c.Line) + ": ", 0), 0u)
        << s.message();
    EXPECT_NE(s.message().find(c.Fragment), std::string::npos) << s.message();
  }
}

TEST(RegFileParser, MessageForABadDwordReadsAsDocumented) {
  std::vector<RegOp> ops;
  const Status s = ParseRegText(kHeader + kKeyA + "\"a\"=dword:xyz\r\n", "settings.reg", &ops);
  // The whole message is compared here, not only a fragment, so its exact wording is fixed.
  EXPECT_EQ(s.message(), "settings.reg:4: dword value is not a number: \"dword:xyz\"");
}

TEST(RegFileParser, MissingFileIsAnErrorNamingIt) {
  std::vector<RegOp> ops;
  // A file that cannot be read gives an error that names its path.
  const Status s = ParseRegFile("/nonexistent/zevreg/x.reg", &ops);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("/nonexistent/zevreg/x.reg"), std::string::npos);
}

struct TEncodingCase {
  const char* Title;
  std::string Bytes;
  RegFileEncoding Encoding;
  std::string Text;
};

TEST(RegEncoding, DetectsTheFormsRegFilesComeIn) {
  // The UTF-8 form of the expected text; every case must decode to it.
  const std::string zuerich = "Z\xC3\xBCrich \xE2\x82\xAC";  // "Zürich €"
  const TEncodingCase cases[] = {
      {"UTF-16LE with BOM", std::string("\xFF\xFEZ\0\xFC\0r\0i\0\x63\0h\0 \0\xAC\x20", 18),
       RegFileEncoding::Utf16Le, zuerich},
      {"UTF-16BE with BOM", std::string("\xFE\xFF\0Z\0\xFC\0r\0i\0\x63\0h\0 \x20\xAC", 18),
       RegFileEncoding::Utf16Be, zuerich},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + zuerich, RegFileEncoding::Utf8, zuerich},
      {"UTF-8", zuerich, RegFileEncoding::Utf8, zuerich},
      {"Windows-1252", "Z\xFCrich \x80", RegFileEncoding::Ansi, zuerich},
  };
  for (const TEncodingCase& c : cases) {
    SCOPED_TRACE(c.Title);
    RegFileEncoding found{};
    // Byte order marks are dropped and UTF-16 is converted to UTF-8; bytes that are not valid
    // UTF-8 are read as Windows-1252, where 0xFC is ü and 0x80 is €.
    EXPECT_EQ(DecodeRegFileBytes(c.Bytes, &found), c.Text);
    EXPECT_EQ(found, c.Encoding);
  }
}

}  // namespace
}  // namespace zev
