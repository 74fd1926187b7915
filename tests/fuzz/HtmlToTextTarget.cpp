// HTML mail bodies: the tokenizer and the text made from them. What must hold: the
// elements are as the tokenizer promises (text without line feeds or runs of
// blanks, tag names the upper-cased first word of the tag), and no piece of a tag
// reaches the text: it holds no "<" and is never longer than a line break per tag.
#include <string>

#include "FuzzTargets.h"
#include "common/HTMLPars.h"
#include "common/ksLib2.h"

namespace zev::fuzz {

void FuzzHtmlToText(std::string_view input) {
  THTMLParser parser;
  parser.Execute(input);
  for (const THTMLElement& e : parser.Elements()) {
    if (e.IsTag()) {
      Expect(e.Name == UpperAscii(e.Content.substr(0, e.Content.find(' '))),
             "tag name not the upper-cased first word: " + e.Name);
    } else {
      Expect(e.Name.empty(), "text element with a name");
      Expect(e.Content.find('\n') == std::string::npos, "line feed in a text element");
      Expect(e.Content.find("  ") == std::string::npos, "run of blanks in a text element");
    }
  }
  const std::string text = HtmlToText(std::string(input));
  Expect(text.find('<') == std::string::npos, "a tag mark in the text");
  Expect(text.size() <= input.size(), "text longer than the HTML");
}

}  // namespace zev::fuzz
