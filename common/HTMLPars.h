// HTMLPars: a small, forgiving HTML tokenizer for mail bodies. It splits a text into
// tag and text elements in document order and understands nothing else: no comments,
// scripts, attributes or entities. HtmlToText (ksLib2) builds on it.
// A parser object is used by one thread at a time; it keeps only its own elements.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zev {

struct THTMLElement {
  enum class TKind { Tag, Text };
  TKind Kind = TKind::Text;
  // Tag: the content between "<" and ">" up to its first blank, upper-cased, so an
  // end tag keeps its slash ("/P") and "<br/>" gives "BR/". Empty for text.
  std::string Name;
  // Tag: the whole content between "<" and ">". Text: the text with every line feed
  // turned into a blank and every run of blanks reduced to one; CR and entities stay.
  std::string Content;

  bool IsTag() const { return Kind == TKind::Tag; }
};

class THTMLParser {
 public:
  // Tokenizes the text: "<" starts a tag (ending pending text), ">" ends it. A "<"
  // inside a tag starts it afresh; a ">" outside a tag is text; a tag that is still
  // open at the end is dropped.
  void Execute(std::string_view html);
  const std::vector<THTMLElement>& Elements() const { return FElements; }

 private:
  void FlushText(std::string& text);
  void AddTag(const std::string& content);

  std::vector<THTMLElement> FElements;
};

}  // namespace zev
