#include "common/TcpCmdParse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zev {
namespace {

TEST(TcpCmdParseTest, EditingAppliesBackspaceTabAndDropsTrailingLineEnds) {
  const struct {
    std::string Raw, Edited;
  } cases[] = {
      {"time", "time"},
      {"tjx\b\bime", "time"},
      {"\b\bab", "ab"},                      // nothing to erase
      {"a\tb", "a       b"},                 // to column 8
      {"abcdefgh\tb", "abcdefgh        b"},  // a full tab stop from column 8
      {"a\tb\b\b\tx", "a       x"},          // columns follow the erasing
      {"\xC3\xA9\t|", "\xC3\xA9       |"},   // a UTF-8 character is one column
      {"a\xC3\xA9\b", "a"},                  // and is erased whole
      {"time\r\r\n", "time"},
      {"ti\nme\n", "ti\nme"},  // only trailing line ends go
  };
  for (const auto& c : cases) EXPECT_EQ(EditReceivedLine(c.Raw), c.Edited) << c.Raw;
}

TEST(TcpCmdParseTest, SplitsBlankSeparatedAndQuotedParameters) {
  const struct {
    std::string Line;
    std::vector<std::string> Params;
  } cases[] = {
      {"", {}},
      {" \t  ", {}},
      {"  mode   m  ", {"mode", "m"}},
      {"mode\tm", {"mode", "m"}},
      {"mode \"m x\"", {"mode", "m x"}},
      {"say \"a \"\"quoted\"\" word\" end", {"say", "a \"quoted\" word", "end"}},
      {"say \"never closed", {"say", "never closed"}},
      {"\"ab\"cd", {"ab", "cd"}},  // no blank needed after a closing quote
      {"\"\"", {""}},
      {"w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11",
       {"w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "w10"}},
  };
  // One array for all lines: entries a shorter line does not use must be cleared.
  TConsoleParams param;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    ASSERT_EQ(SplitConsoleParams(c.Line, param), static_cast<int32_t>(c.Params.size()));
    for (size_t i = 0; i < param.size(); ++i)
      EXPECT_EQ(param[i], i < c.Params.size() ? c.Params[i] : "") << i;
  }
}

}  // namespace
}  // namespace zev
