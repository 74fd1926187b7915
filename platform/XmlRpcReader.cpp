// The reading of an XML-RPC answer on expat's callbacks (TAnswerReader).
#include <expat.h>

#include <charconv>
#include <memory>
#include <utility>

#include "platform/XmlRpc.h"

namespace zev {
namespace {

// The four characters XML counts as white space.
bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsBlank(std::string_view text) {
  for (char c : text)
    if (!IsXmlSpace(c)) return false;
  return true;
}

std::string_view TrimXmlSpace(std::string_view text) {
  while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsXmlSpace(text.back())) text.remove_suffix(1);
  return text;
}

// from_chars takes a minus but no plus; XML-RPC allows either.
std::string_view WithoutPlus(std::string_view text) {
  // "+-5" keeps its plus, so from_chars then fails on it.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  return text;
}

// Reads a signed 64-bit decimal; trailing characters or a value out of range, such as
// 9223372036854775808, return false.
bool ReadInt(std::string_view text, int64_t* number) {
  text = WithoutPlus(text);
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, *number);
  return !text.empty() && error == std::errc() && last == end;
}

// The elements of an answer, by the role they play.
enum class TElement {
  Document,
  MethodResponse,
  Params,
  Param,
  Fault,
  Value,
  Scalar,
  Struct,
  Member,
  Name,
  Array,
  Data
};

struct TScalarTag {
  std::string_view Tag;
  TXmlRpcKind Kind;
};
// int, i4 and i8 all read as Int; nil sits here too, so <nil/> is a scalar that must stay empty.
constexpr TScalarTag kScalarTags[] = {{"string", TXmlRpcKind::String},
                                      {"int", TXmlRpcKind::Int},
                                      {"i4", TXmlRpcKind::Int},
                                      {"i8", TXmlRpcKind::Int},
                                      {"boolean", TXmlRpcKind::Boolean},
                                      {"double", TXmlRpcKind::Double},
                                      {"dateTime.iso8601", TXmlRpcKind::DateTime},
                                      {"base64", TXmlRpcKind::Base64},
                                      {"nil", TXmlRpcKind::Nil}};

// An open element and what has come inside it so far.
struct TFrame {
  TElement Element = TElement::Document;
  TXmlRpcKind Kind = TXmlRpcKind::String;  // Scalar: its type
  std::string Text;                        // Value, Scalar, Name: the character data
  TXmlRpcValue Value;                      // what the element builds or carries up
  bool Typed = false;                      // Value: a typed child came
  bool HasName = false;                    // Member
  std::string Name;                        // Member
  // The number of child elements admitted so far; Admit uses it for position, End for
  // completeness.
  int Children = 0;
};

// One answer through expat. Each callback checks that the element may stand where
// it does and builds the value bottom-up; the first fault stops the parser.
class TAnswerReader {
 public:
  Status Read(std::string_view text, TXmlRpcResponse* response) {
    // The limit is checked before a parser is made, and it also keeps the length within the int
    // that XML_Parse takes.
    if (text.size() > kXmlRpcMaxAnswerBytes)
      return Status::Error("answer of " + std::to_string(text.size()) + " bytes, more than " +
                           std::to_string(kXmlRpcMaxAnswerBytes));
    // The unique_ptr frees the parser on every return.
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr),
                                                                        XML_ParserFree);
    if (!parser) return Status::Error("cannot make an XML parser");
    // Fail needs the parser to stop it from inside a callback.
    FParser = parser.get();
    XML_SetUserData(FParser, this);
    XML_SetElementHandler(FParser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(FParser, OnText);
    XML_SetStartDoctypeDeclHandler(FParser, OnDoctype);
    // With parameter entities never parsed and OnDoctype refusing any DTD, only XML's predefined
    // entities and character references are expanded.
    XML_SetParamEntityParsing(FParser, XML_PARAM_ENTITY_PARSING_NEVER);
    // The Document frame at the bottom is never popped, so End always finds a parent.
    FStack.emplace_back();
    // The whole answer goes in one call marked final, so every callback has run before this
    // returns.
    const auto status = XML_Parse(FParser, text.data(), static_cast<int>(text.size()), XML_TRUE);
    // A reason set by Fail is kept over expat's own error for the stopped parse.
    if (FError.empty() && status != XML_STATUS_OK)
      FError = std::string(XML_ErrorString(XML_GetErrorCode(FParser))) + " at line " +
               std::to_string(XML_GetCurrentLineNumber(FParser));
    // FDone is set only when a methodResponse closed complete.
    if (FError.empty() && !FDone) FError = "no methodResponse";
    if (!FError.empty()) return Status::Error("XML-RPC answer: " + FError);
    *response = std::move(FResponse);
    return Status::Ok();
  }

 private:
  // Attributes are ignored.
  static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char**) {
    static_cast<TAnswerReader*>(self)->Start(name);
  }
  static void XMLCALL OnEnd(void* self, const XML_Char*) {
    static_cast<TAnswerReader*>(self)->End();
  }
  static void XMLCALL OnText(void* self, const XML_Char* s, int len) {
    static_cast<TAnswerReader*>(self)->AddText(std::string_view(s, static_cast<size_t>(len)));
  }
  // No answer has a document type; refusing it keeps every entity but XML's own
  // out, so nothing can be expanded or fetched.
  static void XMLCALL OnDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                                int) {
    static_cast<TAnswerReader*>(self)->Fail("a document type declaration");
  }

  void Fail(std::string why) {
    // Only the first reason is kept; Start, AddText and End return early once FError is set, so
    // nothing more is built.
    if (FError.empty()) FError = std::move(why);
    XML_StopParser(FParser, XML_FALSE);
  }

  void Start(std::string_view name) {
    if (!FError.empty()) return;
    TFrame child;
    if (!Admit(name, FStack.back(), child)) return Fail("<" + std::string(name) + "> out of place");
    // FValueDepth counts open values: the answer's top value is 1, and a value that would make 33
    // is refused.
    if (child.Element == TElement::Value && ++FValueDepth > kXmlRpcMaxNesting)
      return Fail("values nested deeper than " + std::to_string(kXmlRpcMaxNesting));
    // The parent's count rises before the child is pushed, so a child's position is known in Admit
    // for the next sibling.
    ++FStack.back().Children;
    FStack.push_back(std::move(child));
  }

  // Whether `name` may open inside parent, and as what.
  static bool Admit(std::string_view name, TFrame& parent, TFrame& child) {
    // Records the child's role and returns true, so each case reads as a chain of conditions.
    const auto as = [&](TElement e) {
      child.Element = e;
      return true;
    };
    // Whether name would be the parent's first child element.
    const bool first = parent.Children == 0;
    switch (parent.Element) {
      case TElement::Document:
        // The root must be methodResponse, and only one.
        return first && name == "methodResponse" && as(TElement::MethodResponse);
      case TElement::MethodResponse:
        if (!first) return false;
        // A methodResponse holds exactly one child, params or fault.
        return name == "params" ? as(TElement::Params) : name == "fault" && as(TElement::Fault);
      case TElement::Params:
        // Only one param is admitted, so a second one is refused as out of place.
        return first && name == "param" && as(TElement::Param);
      case TElement::Param:
      case TElement::Fault:
        return first && name == "value" && as(TElement::Value);
      case TElement::Data:
        // Data takes any number of values, none included, which is an empty array.
        return name == "value" && as(TElement::Value);
      case TElement::Struct:
        // A struct takes any number of members, none included.
        return name == "member" && as(TElement::Member);
      case TElement::Array:
        return first && name == "data" && as(TElement::Data);
      case TElement::Member:
        if (name == "name") return first && as(TElement::Name);
        // A value is admitted only as the second child after a name, so every member is name then
        // value.
        return name == "value" && parent.HasName && parent.Children == 1 && as(TElement::Value);
      case TElement::Value:
        return AdmitTyped(name, parent, child);
      case TElement::Scalar:
      case TElement::Name:
        // Scalars and names take no child elements: "<string><b/></string>" is refused.
        return false;
    }
    return false;
  }

  // The one typed child of a <value>, before any text but blanks.
  static bool AdmitTyped(std::string_view name, TFrame& value, TFrame& child) {
    // A second typed child, or any text but blanks before the first, is refused.
    if (value.Typed || !IsBlank(value.Text)) return false;
    if (name == "struct" || name == "array") {
      const bool isStruct = name == "struct";
      child.Element = isStruct ? TElement::Struct : TElement::Array;
      // The kind is set at opening, so an empty struct or array still carries its kind up.
      child.Value.Kind = isStruct ? TXmlRpcKind::Struct : TXmlRpcKind::Array;
      // The assignment yields true, which is returned.
      return value.Typed = true;
    }
    for (const TScalarTag& scalar : kScalarTags) {
      if (name != scalar.Tag) continue;
      child.Element = TElement::Scalar;
      child.Kind = scalar.Kind;
      return value.Typed = true;
    }
    return false;
  }

  // expat may hand one run of text in several calls, so it is appended.
  void AddText(std::string_view text) {
    if (!FError.empty()) return;
    TFrame& top = FStack.back();
    if (top.Element == TElement::Value || top.Element == TElement::Scalar ||
        top.Element == TElement::Name)
      top.Text += text;
    else if (!IsBlank(text))
      Fail("text beside the elements");
  }

  void End() {
    if (!FError.empty()) return;
    // The frame is moved off before the parent is referenced, leaving the parent on top.
    TFrame frame = std::move(FStack.back());
    FStack.pop_back();
    TFrame& parent = FStack.back();
    switch (frame.Element) {
      case TElement::Scalar:
        return EndScalar(frame, parent);
      case TElement::Value:
        return EndValue(frame, parent);
      case TElement::Name:
        // A member's name is kept as sent, white space included.
        parent.Name = std::move(frame.Text);
        parent.HasName = true;
        return;
      case TElement::Member:
        // Two children means both the name and the value came, since Admit allows them only in
        // that order.
        if (frame.Children != 2) return Fail("a member without its value");
        parent.Value.Members.push_back({std::move(frame.Name), std::move(frame.Value)});
        return;
      case TElement::Data:
        // Data hands its items to its Array frame.
        parent.Value.Items = std::move(frame.Value.Items);
        return;
      case TElement::Struct:
      case TElement::Array:
        // An array needs its data element; a struct may be empty.
        if (frame.Element == TElement::Array && frame.Children != 1)
          return Fail("an array without data");
        parent.Value = std::move(frame.Value);
        return;
      case TElement::Param:
        if (frame.Children != 1) return Fail("a param without its value");
        parent.Value = std::move(frame.Value);
        return;
      case TElement::Params:
        if (frame.Children != 1) return Fail("params without a param");
        // The single param's value becomes the answer's value.
        FResponse.Value = std::move(frame.Value);
        return;
      case TElement::Fault:
        return EndFault(frame);
      case TElement::MethodResponse:
        // One child, params or fault, completes the answer.
        if (frame.Children != 1) return Fail("an empty methodResponse");
        FDone = true;
        return;
      case TElement::Document:
        return;
    }
  }

  void EndScalar(TFrame& frame, TFrame& value) {
    TXmlRpcValue& v = value.Value;
    v.Kind = frame.Kind;
    // Numbers, booleans, doubles and nil are read with surrounding white space trimmed.
    const std::string_view trimmed = TrimXmlSpace(frame.Text);
    switch (frame.Kind) {
      case TXmlRpcKind::Int:
        if (!ReadInt(trimmed, &v.Int)) Fail("an int that is none: " + std::string(trimmed));
        return;
      case TXmlRpcKind::Boolean:
        if (trimmed != "0" && trimmed != "1")
          Fail("a boolean that is none: " + std::string(trimmed));
        v.Int = trimmed == "1" ? 1 : 0;
        return;
      case TXmlRpcKind::Double:
        if (!IsXmlRpcDouble(trimmed)) Fail("a double that is none: " + std::string(trimmed));
        // A double is kept as its trimmed text, not converted.
        v.Text = trimmed;
        return;
      case TXmlRpcKind::Nil:
        if (!trimmed.empty()) Fail("text in nil");
        return;
      default:
        // Strings, dateTime and base64 keep their text as sent, white space included.
        v.Text = std::move(frame.Text);
        return;
    }
  }

  void EndValue(TFrame& frame, TFrame& parent) {
    // Pairs with the increment in Start.
    --FValueDepth;
    if (frame.Typed && !IsBlank(frame.Text)) return Fail("text beside a typed value");
    // An untyped value is a string of its whole text: "<value> a </value>" gives " a ".
    TXmlRpcValue v =
        frame.Typed ? std::move(frame.Value) : TXmlRpcValue::String(std::move(frame.Text));
    // Inside data a value is appended as an item; under a param, fault or member it becomes that
    // frame's value.
    if (parent.Element == TElement::Data)
      parent.Value.Items.push_back(std::move(v));
    else
      parent.Value = std::move(v);
  }

  void EndFault(TFrame& frame) {
    if (frame.Children != 1) return Fail("a fault without its value");
    // Member returns nullptr when the value is no struct, so such a fault is refused as having no
    // int faultCode.
    const TXmlRpcValue* code = frame.Value.Member("faultCode");
    const TXmlRpcValue* text = frame.Value.Member("faultString");
    if (code == nullptr || !code->IsInt()) return Fail("a fault without an int faultCode");
    if (text != nullptr && !text->IsString()) return Fail("a faultString that is no string");
    FResponse.Fault = true;
    FResponse.FaultCode = code->Int;
    // A missing faultString gives "", the same as an empty one.
    FResponse.FaultString = text ? text->Text : std::string();
  }

  XML_Parser FParser = nullptr;
  std::vector<TFrame> FStack;
  int FValueDepth = 0;
  std::string FError;
  TXmlRpcResponse FResponse;
  bool FDone = false;
};

}  // namespace

Status ParseXmlRpcResponse(std::string_view text, TXmlRpcResponse* response) {
  return TAnswerReader().Read(text, response);
}

}  // namespace zev
