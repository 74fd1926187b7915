#include "common/HTMLPars.h"

namespace zev {
namespace {

// Line feeds become blanks and blank runs collapse; other characters stay.
std::string NormaliseText(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    if (c == '\n') c = ' ';
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

void THTMLParser::FlushText(std::string& text) {
  if (!text.empty()) {
    THTMLElement e;
    e.Kind = THTMLElement::TKind::Text;
    e.Content = NormaliseText(text);
    FElements.push_back(std::move(e));
  }
  text.clear();
}

void THTMLParser::AddTag(const std::string& content) {
  THTMLElement e;
  e.Kind = THTMLElement::TKind::Tag;
  e.Name = UpperAscii(content.substr(0, content.find(' ')));
  e.Content = content;
  FElements.push_back(std::move(e));
}

void THTMLParser::Execute(std::string_view html) {
  FElements.clear();
  std::string text, tag;
  bool inTag = false;
  for (char c : html) {
    if (c == '<') {
      FlushText(text);
      tag.clear();
      inTag = true;
    } else if (c == '>' && inTag) {
      AddTag(tag);
      inTag = false;
    } else if (inTag) {
      tag += c;
    } else {
      text += c;
    }
  }
  FlushText(text);
}

}  // namespace zev
