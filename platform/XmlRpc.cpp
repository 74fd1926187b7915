// XML-RPC's values and the writing of a call; the reading of an answer is in
// XmlRpcReader.cpp.
#include "platform/XmlRpc.h"

#include <charconv>
#include <utility>

#include "platform/Utf16.h"

namespace zev {
namespace {

// Characters XML 1.0 cannot carry, even as a reference: the C0 controls but tab,
// line feed and carriage return, and U+FFFE and U+FFFF (EF BF BE, EF BF BF).
bool XmlCanCarry(std::string_view text) {
  // UTF-8 validity is checked first, so in the loop below an 0xEF byte is always a lead byte, and
  // EF BF BE or EF BF BF is exactly U+FFFE or U+FFFF.
  if (!IsValidUtf8(text)) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    if (c == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' &&
        (text[i + 2] == '\xBE' || text[i + 2] == '\xBF'))
      return false;
  }
  return true;
}

// The text as element content. A carriage return goes as a reference: written as
// it is, the reader's line-end normalisation would turn it into a line feed.
bool AppendEscaped(std::string& out, std::string_view text) {
  // The whole text is checked before anything is appended; on false the caller drops the whole
  // output.
  if (!XmlCanCarry(text)) return false;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      // '>' is escaped as well, so text holding "]]>" stays valid content.
      case '>':
        out += "&gt;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return true;
}

// Writes the open tag, the escaped text and the close tag; false when the text cannot be carried,
// with the output left unfinished.
bool AppendTyped(std::string& out, const char* tag, std::string_view text) {
  out += '<';
  out += tag;
  out += '>';
  if (!AppendEscaped(out, text)) return false;
  out += "</";
  out += tag;
  out += '>';
  return true;
}

bool AppendValue(std::string& out, const TXmlRpcValue& value, int depth) {
  // The top value is at depth 1 and each nested value one deeper, counted as the reader counts
  // open values, so a value at depth 33 is refused here just as the reader would refuse it.
  if (depth > kXmlRpcMaxNesting) return false;
  out += "<value>";
  bool ok = true;
  switch (value.Kind) {
    case TXmlRpcKind::String:
      ok = AppendTyped(out, "string", value.Text);
      break;
    case TXmlRpcKind::Int:
      // to_string always yields a plain decimal that the reader's integer parse accepts back.
      ok = AppendTyped(out, "int", std::to_string(value.Int));
      break;
    case TXmlRpcKind::Boolean:
      ok = AppendTyped(out, "boolean", value.Int != 0 ? "1" : "0");
      break;
    case TXmlRpcKind::Double:
      // A double's text is checked first, so "nan", "inf" or "1,5" make the whole result nullopt.
      ok = IsXmlRpcDouble(value.Text) && AppendTyped(out, "double", value.Text);
      break;
    case TXmlRpcKind::DateTime:
      // dateTime and base64 text is escaped but not checked for form.
      ok = AppendTyped(out, "dateTime.iso8601", value.Text);
      break;
    case TXmlRpcKind::Base64:
      ok = AppendTyped(out, "base64", value.Text);
      break;
    case TXmlRpcKind::Nil:
      out += "<nil/>";
      break;
    case TXmlRpcKind::Array:
      out += "<array><data>";
      // After the first failing item the rest are skipped; the closing tags are still written, but
      // the output is then discarded.
      for (const TXmlRpcValue& item : value.Items)
        if (ok) ok = AppendValue(out, item, depth + 1);
      out += "</data></array>";
      break;
    case TXmlRpcKind::Struct:
      out += "<struct>";
      for (const TXmlRpcMember& member : value.Members) {
        out += "<member>";
        if (ok)
          ok = AppendTyped(out, "name", member.Name) && AppendValue(out, member.Value, depth + 1);
        out += "</member>";
      }
      out += "</struct>";
      break;
  }
  out += "</value>";
  return ok;
}

// Every allowed character needs no escaping in XML, so the name is written into the call as it
// stands.
bool IsMethodName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == ':' || c == '/';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Kind keeps its default, String.
TXmlRpcValue TXmlRpcValue::String(std::string text) {
  TXmlRpcValue v;
  v.Text = std::move(text);
  return v;
}

TXmlRpcValue TXmlRpcValue::Integer(int64_t number) {
  TXmlRpcValue v;
  v.Kind = TXmlRpcKind::Int;
  v.Int = number;
  return v;
}

TXmlRpcValue TXmlRpcValue::Boolean(bool value) {
  TXmlRpcValue v;
  v.Kind = TXmlRpcKind::Boolean;
  v.Int = value ? 1 : 0;
  return v;
}

const TXmlRpcValue* TXmlRpcValue::Member(std::string_view name) const {
  if (Kind != TXmlRpcKind::Struct) return nullptr;
  // The first member of that name wins; later duplicates cannot be reached through Member.
  for (const TXmlRpcMember& member : Members)
    if (member.Name == name) return &member.Value;
  return nullptr;
}

std::string TXmlRpcValue::MemberText(std::string_view name) const {
  const TXmlRpcValue* member = Member(name);
  // A missing member and one that is not a string both give "", the same as an empty string.
  return member != nullptr && member->IsString() ? member->Text : std::string();
}

bool TXmlRpcValue::operator==(const TXmlRpcValue& other) const {
  // All fields are compared whatever the Kind, so values that differ only in a field their kind
  // does not use still compare unequal.
  return Kind == other.Kind && Text == other.Text && Int == other.Int && Items == other.Items &&
         Members == other.Members;
}

bool TXmlRpcMember::operator==(const TXmlRpcMember& other) const {
  return Name == other.Name && Value == other.Value;
}

bool IsXmlRpcDouble(std::string_view text) {
  // Signed decimals only: from_chars alone would take "inf" and "nan" too.
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
      return false;
  // from_chars takes a minus but no plus.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  // A plus before a sign is kept, so "+-1" fails in from_chars; "+1.5e3" is read as "1.5e3".
  double number = 0;
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, number);
  // Empty text is refused, and last == end refuses trailing characters: "1.5.2" stops at its
  // second '.'.
  return !text.empty() && error == std::errc() && last == end;
}

std::optional<std::string> XmlRpcValueText(const TXmlRpcValue& value) {
  std::string out;
  if (!AppendValue(out, value, 1)) return std::nullopt;
  return out;
}

std::optional<std::string> XmlRpcCallText(std::string_view method,
                                          const std::vector<TXmlRpcValue>& params) {
  if (!IsMethodName(method)) return std::nullopt;
  // The declaration names XML 1.0; the text is UTF-8, which needs no encoding attribute.
  std::string out = "<?xml version=\"1.0\"?>\n<methodCall><methodName>";
  out += method;
  out += "</methodName><params>";
  // Params are written in order; an empty list gives an empty params element.
  for (const TXmlRpcValue& param : params) {
    out += "<param>";
    if (!AppendValue(out, param, 1)) return std::nullopt;
    out += "</param>";
  }
  out += "</params></methodCall>\n";
  return out;
}

}  // namespace zev
