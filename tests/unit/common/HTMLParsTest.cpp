#include <gtest/gtest.h>

#include "common/HTMLPars.h"

namespace zev {
namespace {

// One line per element: "T:NAME" for a tag, "X:content" for text.
std::vector<std::string> Tokens(std::string_view html) {
  THTMLParser parser;
  parser.Execute(html);
  std::vector<std::string> out;
  for (const THTMLElement& e : parser.Elements())
    out.push_back(e.IsTag() ? "T:" + e.Name : "X:" + e.Content);
  return out;
}

using V = std::vector<std::string>;

TEST(THTMLParserTest, SplitsTagsAndTextInDocumentOrder) {
  EXPECT_EQ(Tokens("<p class=\"x\">Hi <b>there</b></P>"),
            (V{"T:P", "X:Hi ", "T:B", "X:there", "T:/B", "T:/P"}));
}

TEST(THTMLParserTest, TagNameIsContentUpToFirstBlankUpperCased) {
  EXPECT_EQ(Tokens("<br/><br /><Br><hr size=2>"), (V{"T:BR/", "T:BR", "T:BR", "T:HR"}));
  THTMLParser parser;
  parser.Execute("<a href='x y'>");
  ASSERT_EQ(parser.Elements().size(), 1u);
  EXPECT_EQ(parser.Elements()[0].Content, "a href='x y'");
}

TEST(THTMLParserTest, TextTurnsLineFeedsIntoSingleBlanksButKeepsCrAndEntities) {
  EXPECT_EQ(Tokens("a\n\n  b\r\nc&amp;\td"), (V{"X:a b\r c&amp;\td"}));
}

TEST(THTMLParserTest, StrayBracketsAndUnclosedTags) {
  // ">" outside a tag is text; "<" inside a tag restarts it; an open tag at the end
  // is dropped while the text before it is kept.
  EXPECT_EQ(Tokens("a > b"), (V{"X:a > b"}));
  EXPECT_EQ(Tokens("<x <i>y"), (V{"T:I", "X:y"}));
  EXPECT_EQ(Tokens("text<unclosed"), (V{"X:text"}));
  EXPECT_TRUE(Tokens("").empty());
}

TEST(THTMLParserTest, ExecuteStartsAfresh) {
  THTMLParser parser;
  parser.Execute("<b>one");
  parser.Execute("two");
  ASSERT_EQ(parser.Elements().size(), 1u);
  EXPECT_EQ(parser.Elements()[0].Content, "two");
}

}  // namespace
}  // namespace zev
