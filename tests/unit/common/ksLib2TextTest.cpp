#include <gtest/gtest.h>

#include "common/ksLib2.h"

namespace zev {
namespace {

using V = std::vector<std::string>;

TEST(HtmlToTextTest, HidesTitleKeepsBreaksAndDecodesOnlyNbsp) {
  const std::string html =
      "<html><head><title>T</title></head><body>Hello&nbsp;world<br>Line 2</p>"
      "</body></html>";
  EXPECT_EQ(HtmlToText(html), "Hello world\r\nLine 2");
}

TEST(HtmlToTextTest, Quirks) {
  struct Case {
    const char* Html;
    const char* Text;
  };
  const Case cases[] = {
      {"a &amp; b", "a &amp; b"},                  // other entities stay
      {"a<br/>b", "ab"},                           // name "BR/" is no break
      {"a<br />b<BR>c<hr>d", "a\r\nb\r\nc\r\nd"},  // these are
      {"<b>a</b> <i>b</i>", "ab"},                 // runs are trimmed and joined
      {"x<p>\r\n  y  \n</p>", "xy"},               // CR and LF go from text
      // The one flag: closing the title inside the head shows the rest of the head.
      {"<head><title>T</title>meta</head>body", "metabody"},
      {"a<br>&nbsp;<br>b", "a\r\nb"},  // CR LF blank CR LF becomes one CR LF
      {"a<br> <br>b", "a\r\n\r\nb"},   // a blank run is trimmed away first
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HtmlToText(c.Html), c.Text) << c.Html;
}

TEST(HtmlToTextTest, RemovesOnlyTheFirstStyleBlock) {
  EXPECT_EQ(HtmlToText("<STYLE>p{}</Style>a<style>q{}</style>b"), "aq{}b");
  // An end before the start removes nothing.
  EXPECT_EQ(HtmlToText("</style>a<style>b"), "ab");
}

TEST(EscapeControlCharsTest, EscapesTabLineBreaksAndHash) {
  EXPECT_EQ(EscapeControlChars("a#b\tc"), "a###b#09c");
  EXPECT_EQ(EscapeControlChars("x\r\ny"), "x#13#10y");
  EXPECT_EQ(EscapeControlChars(""), "");
}

// An answer quoted in a log line keeps its first bytes and says how long it was; a
// cut never splits a UTF-8 sequence.
TEST(ClipForLogTest, LongTextKeepsItsStartAndSize) {
  const std::string umlauts = std::string(299, 'a') + "\xC3\xBC" + std::string(100, 'b');
  const struct {
    const char* Name;
    std::string Text, Logged;
  } cases[] = {
      {"empty", "", ""},
      {"short", "ERROR: busy", "ERROR: busy"},
      {"exactly the limit", std::string(kLogQuoteBytes, 'x'), std::string(kLogQuoteBytes, 'x')},
      {"one byte over", std::string(kLogQuoteBytes + 1, 'x'),
       std::string(kLogQuoteBytes, 'x') + "... (301 bytes)"},
      {"16 MiB", std::string(size_t{16} << 20, 'z'),
       std::string(kLogQuoteBytes, 'z') + "... (16777216 bytes)"},
      {"a two-byte character across the limit", umlauts, std::string(299, 'a') + "... (401 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ClipForLog(c.Text), c.Logged);
  }
}

TEST(TextHelpersTest, StripSeparators) {
  EXPECT_EQ(StripSeparators(" a-b_c=d\r\ne\tf "), "abcde\tf");
}

TEST(TextHelpersTest, TextToHex4WritesEachUtf16CodeUnit) {
  EXPECT_EQ(TextToHex4(u"Ab"), "00410062");
  EXPECT_EQ(TextToHex4(u"\u00e9\u20ac"), "00E920AC");
  EXPECT_EQ(TextToHex4(u"\U0001F600"), "D83DDE00");  // a surrogate pair is two units
  EXPECT_EQ(TextToHex4(u""), "");
}

TEST(TextHelpersTest, LatinRatioTruncatesToThreeDecimals) {
  struct Case {
    std::u16string Text;
    double Ratio;
  };
  const Case cases[] = {
      {u"abc", 1.0},
      {u"   ", 0.0},
      {u"", 0.0},
      {u"ab\u0436", 0.666},            // two Latin, one Cyrillic
      {u"a b\u0436", 0.666},           // blanks are not visible
      {u"\u00c0\u00ff\u00bf", 0.666},  // 192..255 Latin, 191 not
      {u"\u4e2d\u6587", 0.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(LatinRatio(c.Text), c.Ratio);
}

TEST(SplitDelimitedListTest, CommaBlanksAndQuotes) {
  struct Case {
    const char* Text;
    V Items;
  };
  const Case cases[] = {
      {"a,b", {"a", "b"}},       {"a, b", {"a", "b"}},  {"  a b\tc ", {"a", "b", "c"}},
      {"a,,b", {"a", "", "b"}},  {"a,", {"a", ""}},     {"", {}},
      {"'x y',z", {"x y", "z"}}, {"'it''s'", {"it's"}}, {"'ab'cd", {"ab", "cd"}},
      {"'open", {"open"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitDelimitedList(c.Text), c.Items) << c.Text;
}

TEST(MailAddressTest, DomainAndPrefix) {
  EXPECT_EQ(MailDomain("user@mail.example.com"), "mail.example.com");
  EXPECT_EQ(MailDomain("a@b@c"), "b@c");
  EXPECT_EQ(MailDomain("nobody"), "");
  EXPECT_EQ(MailDomainPrefix("x@smsreply.example.com"), "smsreply");
  EXPECT_EQ(MailDomainPrefix("x@localhost"), "localhost");
  EXPECT_EQ(MailDomainPrefix("tts.example.com"), "tts");
  EXPECT_EQ(MailDomainPrefix("x@"), "");
}

TEST(MailAddressTest, DomainInList) {
  EXPECT_TRUE(MailDomainInList("u@Mail.Example.com", "other.org, EXAMPLE"));
  EXPECT_TRUE(MailDomainInList("u@tts.example.com", "api.,tts.,fax."));
  EXPECT_FALSE(MailDomainInList("u@sms.example.com", "api.,tts.,fax."));
  EXPECT_FALSE(MailDomainInList("tts.example.com", "api.,tts.,fax."));  // no "@"
  EXPECT_FALSE(MailDomainInList("u@example.com", ",,"));                // empty items never match
  EXPECT_TRUE(MailDomainInList("u@ab.com", "x, b.c"));                  // split into "x" and "b.c"
}

TEST(MailAddressTest, IsValidMailAddress) {
  for (const char* ok : {"a@b.c", "first.last-x_y@mail-1.example.com", "A1@B2.C3.D4"})
    EXPECT_TRUE(IsValidMailAddress(ok)) << ok;
  for (const char* bad : {"", "a@b", "@b.c", "a@.c", "a@b.", "a b@c.d", "a@b.c ", "a@b.c>",
                          "<a@b.c>", "a@@b.c", "\xC3\xA9@b.c", "a@b..c"})
    EXPECT_FALSE(IsValidMailAddress(bad)) << bad;
}

TEST(TextTestsTest, EndsWithCI) {
  EXPECT_TRUE(EndsWithCI("report.PDF", ".pdf"));
  EXPECT_TRUE(EndsWithCI("x", ""));
  EXPECT_TRUE(EndsWithCI("", ""));
  EXPECT_FALSE(EndsWithCI("pdf", ".pdf"));
  EXPECT_FALSE(EndsWithCI("report.pdf.txt", ".pdf"));
}

TEST(TextTestsTest, HasTextCIAndHasStr) {
  EXPECT_TRUE(HasTextCI("Hello World", "o w"));
  EXPECT_FALSE(HasTextCI("Hello", ""));
  EXPECT_FALSE(HasTextCI("", ""));
  EXPECT_TRUE(HasStr("Hello World", "o W"));
  EXPECT_FALSE(HasStr("Hello World", "o w"));
  EXPECT_FALSE(HasStr("Hello", ""));
}

}  // namespace
}  // namespace zev
