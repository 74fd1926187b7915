// Subject options and body preparation: the text rules between a decoded mail and
// its job file.
#include <gtest/gtest.h>

#include "common/zevGlobalConfig.h"
#include "zevdist/convert/MailBody.h"
#include "zevdist/convert/SubjectOptions.h"
#include "platform/Utf16.h"
#include "support/TempHome.h"

namespace zev {
namespace {

TEST(SubjectOptionsTest, ReadsAndRemovesBracketCodes) {
  const struct {
    std::string Subject, Rest;
    std::vector<std::pair<std::string, std::string>> Options;
  } cases[] = {
      {"Test [OR:ABC][XX:1]", "Test ", {{"OR", "ABC"}, {"XX", "1"}}},
      {"[pa:1] hi [fu=1]", " hi ", {{"PA", "1"}, {"FU", "1"}}},
      {"a] b [PA:1]", "a] b [PA:1]", {}},  // a "]" before the first "[": no options
      {"x [TY:] y [Q]", "x  y ", {{"TY", ""}, {"Q", ""}}},
      {"[PA: 1 ]", "", {{"PA", " 1 "}}},  // values are not trimmed
      {"no options", "no options", {}},
      {"open [PA:1", "open [PA:1", {}},
  };
  for (const auto& c : cases) {
    std::string subject = c.Subject;
    const auto options = ReadSubjectOptions(subject);
    EXPECT_EQ(subject, c.Rest) << c.Subject;
    ASSERT_EQ(options.size(), c.Options.size()) << c.Subject;
    for (size_t i = 0; i < options.size(); ++i) {
      EXPECT_EQ(options[i].Code, c.Options[i].first) << c.Subject;
      EXPECT_EQ(options[i].Value, c.Options[i].second) << c.Subject;
    }
  }
  std::string s = "[PA:0][PA:1]";
  bool found = false;
  EXPECT_EQ(OptionValue(ReadSubjectOptions(s), "PA", &found), "1");  // the later one wins
  EXPECT_TRUE(found);
}

TEST(MailBodyTest, CutsCountUtf16UnitsAndKeepPairsWhole) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  EXPECT_EQ(CutUtf16("abcdef", 3), "abc");
  EXPECT_EQ(CutUtf16("ab" + emoji + "c", 3), "ab");  // the pair would be split
  EXPECT_EQ(CutUtf16("ab" + emoji + "c", 4), "ab" + emoji);
  EXPECT_EQ(CutUtf16("\xC3\xA4\xC3\xB6", 1), "\xC3\xA4");
  EXPECT_EQ(CutUtf16("short", 100), "short");
}

TEST(MailBodyTest, EntityDecodingIsAllOrNothing) {
  const struct {
    std::string In, Out;
  } cases[] = {
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&lt;b&gt; &quot;q&quot;", "<b> \"q\""},
      {"&#228;&#128512;", "\xC3\xA4\xF0\x9F\x98\x80"},
      {"caf&eacute; &amp;", ""},  // an unknown entity fails the whole decoding
      {"a & b", ""},
      {"&#;", ""},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeHtmlEntities(c.In), c.Out) << c.In;
}

class MailBodyPrepareTest : public ::testing::Test {
 protected:
  test::TempHome FHome;
};

TEST_F(MailBodyPrepareTest, TextBodies) {
  EXPECT_EQ(PrepareTextBody("", false, 100), "\r");
  EXPECT_EQ(PrepareTextBody("0123456789", false, 4), "0123");
  EXPECT_EQ(PrepareTextBody("<p>Fish &amp; chips</p>", true, 100), "Fish & chips");
  // Unknown entity: the converted text stays undecoded.
  EXPECT_EQ(PrepareTextBody("<p>caf&eacute; &amp;</p>", true, 100), "caf&eacute; &amp;");
  // The cut comes before the HTML conversion.
  EXPECT_EQ(PrepareTextBody("<b>abcdef</b>", true, 6), "abc");
  EXPECT_EQ(PrepareBinaryBody("AB CD\r\n-EF=_", 2), "ABCD");
}

TEST_F(MailBodyPrepareTest, CleaningRemovesImageReferencesAndBlankLineRuns) {
  EXPECT_EQ(CleanBody("see [cid:image001.png@01D] here [cid:x]"), "see  here ");
  EXPECT_EQ(CleanBody("keep [cid:unterminated"), "keep [cid:unterminated");
  EXPECT_EQ(CleanBody("a\r\n\r\n\r\n\r\n\r\n\r\nb"), "a\r\n\r\nb");  // five empty lines
  EXPECT_EQ(CleanBody("a\r\n\r\n\r\nb"), "a\r\n\r\nb");
}

}  // namespace
}  // namespace zev
