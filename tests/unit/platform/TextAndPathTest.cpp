// The text and path conversions every file the gateway writes depends on.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/AnsiCodePage.h"
#include "platform/Ascii.h"
#include "platform/NativePath.h"
#include "platform/Utf16.h"
#include "support/TempHome.h"

namespace zev {
namespace {

TEST(NativePathTest, MapsConfiguredPathsBelowTheStateRoot) {
  test::TempHome home;
  const std::string h = home.Path();
  const struct {
    std::string Configured, Native;
  } cases[] = {
      {"c:\\zevlink\\work", h + "/drives/c/zevlink/work"},
      {"D:\\Gw\\Logs\\Traces", h + "/drives/d/Gw/Logs/Traces"},  // only the drive folds
      {"c:\\", h + "/drives/c/"},
      {"e:data\\x", h + "/drives/e/data/x"},
      {"/var/spool/zev", "/var/spool/zev"},
      {"/var/spool/zev\\tmp", "/var/spool/zev/tmp"},  // parts appended to a native path
      {"relative\\dir", "relative/dir"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NativePath(c.Configured), c.Native) << c.Configured;
}

TEST(NativePathTest, StateRootDefaultsWhenUnset) {
  test::TempHome home;
  unsetenv("ZEV_HOME");
  EXPECT_EQ(ZevHome(), "/var/lib/zevlink");
  EXPECT_EQ(RegistryPath(), "/var/lib/zevlink/registry.db");
}

TEST(AnsiCodePageTest, Windows1252ByDefault) {
  unsetenv("ZEV_ANSI_CODEPAGE");
  const struct {
    std::string Utf8, Ansi;
  } cases[] = {
      {"plain", "plain"},
      {"Gr\xC3\xBC\xC3\x9F" "e", "Gr\xFC\xDF" "e"},          // ü ß
      {"\xE2\x82\xAC" "5", "\x80" "5"},                        // the euro sign's 0x80
      {"\xE6\x97\xA5\xE6\x9C\xAC!", "?" "?!"},                  // CJK is not representable
      {"a\xF0\x9F\x98\x80" "b", "a?b"},                        // one '?' per character
      {"line\r\n", "line\r\n"},
      {"49170\xFF" "00130", "49170?00130"},                  // a bad byte is one '?', no more
      {"a\xE2\x82" "bc", "a??bc"},                           // each bad byte of a cut one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToAnsi(c.Utf8), c.Ansi) << c.Utf8;
    if (c.Ansi.find('?') == std::string::npos) {
      EXPECT_EQ(AnsiToUtf8(c.Ansi), c.Utf8);
    }
  }
}

// The five bytes Windows-1252 leaves undefined are the C1 controls of the same value
// both ways, as Windows reads and writes them; their neighbours keep their letters.
TEST(AnsiCodePageTest, Windows1252GapsAreTheC1Controls) {
  unsetenv("ZEV_ANSI_CODEPAGE");
  const struct {
    std::string Ansi, Utf8;
  } cases[] = {
      {"\x81", "\xC2\x81"},         {"\x8D", "\xC2\x8D"},
      {"\x8F", "\xC2\x8F"},         {"\x90", "\xC2\x90"},
      {"\x9D", "\xC2\x9D"},         {"\x80\x8E\x9F", "\xE2\x82\xAC\xC5\xBD\xC5\xB8"},  // € Ž Ÿ
      {"a\x81\xFC\x9D" "b", "a\xC2\x81\xC3\xBC\xC2\x9D" "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiToUtf8(c.Ansi), c.Utf8) << c.Utf8;
    EXPECT_EQ(Utf8ToAnsi(c.Utf8), c.Ansi) << c.Utf8;
  }
  // Other C1 controls have no byte in the code page.
  EXPECT_EQ(Utf8ToAnsi("\xC2\x80\xC2\x9B"), "??");
}

TEST(AnsiCodePageTest, EnvironmentChoosesAnotherCodePage) {
  setenv("ZEV_ANSI_CODEPAGE", "ISO-8859-5", 1);
  EXPECT_EQ(Utf8ToAnsi("\xD0\x96"), "\xB6");  // Cyrillic Zhe
  // A code page that writes even ASCII otherwise gets every character converted.
  setenv("ZEV_ANSI_CODEPAGE", "UTF-16LE", 1);
  EXPECT_EQ(Utf8ToAnsi("ab"), std::string("a\0b\0", 4));
  EXPECT_EQ(AnsiToUtf8(std::string("a\0b\0", 4)), "ab");
  unsetenv("ZEV_ANSI_CODEPAGE");
  EXPECT_EQ(Utf8ToAnsi("\xD0\x96"), "?");
}

TEST(Utf16Test, CountsCodeUnitsAndKeepsSurrogatePairsWhole) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  EXPECT_EQ(Utf16Length("ab" + emoji), 4u);
  const std::u16string u = Utf8ToUtf16("\xC3\xA4" + emoji);
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(u[0], 0x00E4);
  EXPECT_EQ(u[1], 0xD83D);
  EXPECT_EQ(u[2], 0xDE00);
  EXPECT_EQ(Utf16ToUtf8(u), "\xC3\xA4" + emoji);
}

TEST(Utf16Test, InvalidInputBecomesReplacementCharacters) {
  const std::string bad[] = {"\xFF", "\xC3", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80"};
  for (const auto& b : bad) {
    const std::u16string u = Utf8ToUtf16(b + "x");
    ASSERT_GE(u.size(), 2u);
    EXPECT_EQ(u.back(), u'x');  // decoding recovers at the next valid character
    EXPECT_EQ(u.find_first_not_of(u'\uFFFD'), u.size() - 1);
  }
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

// The scanners take eight bytes at a time: a byte that breaks the text is found at
// every offset, inside a word and in the tail.
TEST(TextScanTest, ABreakingByteIsFoundAtEveryOffset) {
  for (size_t at = 0; at < 21; ++at) {
    std::string text(21, 'a');
    EXPECT_TRUE(IsAscii(text));
    EXPECT_TRUE(IsValidUtf8(text));
    text[at] = '\xC3';  // a lead byte without its continuation
    EXPECT_FALSE(IsAscii(text)) << at;
    EXPECT_FALSE(IsValidUtf8(text)) << at;
    if (at + 1 < text.size()) {
      text[at + 1] = '\xA4';  // now a whole character
      EXPECT_TRUE(IsValidUtf8(text)) << at;
      EXPECT_EQ(Utf8ToUtf16(text).size(), 20u) << at;
    }
  }
}

TEST(TextScanTest, ZeroPaddedNumbersAreWhatPrintfWrites) {
  const struct {
    long long value;
    int width;
  } cases[] = {{0, 2}, {7, 2}, {42, 2}, {123, 2}, {5, 4}, {2026, 4}, {-5, 3}, {-123, 2}, {9, 0}};
  for (const auto& c : cases) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%0*lld", c.width, c.value);
    std::string out = "x";
    AppendZeroPadded(out, c.value, c.width);
    EXPECT_EQ(out, std::string("x") + expected) << c.value << " " << c.width;
  }
}

}  // namespace
}  // namespace zev
