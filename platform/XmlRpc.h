// XmlRpc: XML-RPC's values, the text of a call, and the reading of an answer
// (methodResponse: one value, or a fault). The answer is read by expat, a real XML
// parser, with what a local control interface never needs refused outright: a
// document type declaration (so no entity of its own, internal or external, is
// ever expanded), nesting deeper than kXmlRpcMaxNesting values, and answers longer
// than kXmlRpcMaxAnswerBytes. Beyond that the reading is strict: an element
// XML-RPC does not have where it stands, text beside a typed value, a number or
// boolean that is none, a second param: the answer is refused, not guessed at.
//
// Kinds: string (also a <value> without a type), int (<int>, <i4>, <i8>, as a
// 64-bit number), boolean, double, dateTime.iso8601 and base64 (their text as
// sent, not decoded), nil, array and struct (members in the order sent).
//
// Stateless; any thread. Failure: nothing raises (but std::bad_alloc); an answer
// that cannot be read is an error Status with the reason, a call that cannot be
// written is std::nullopt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Status.h"

namespace zev {

// The longest answer read; supervisord's largest (the configuration of every
// program) is about 2 KB per program.
constexpr size_t kXmlRpcMaxAnswerBytes = size_t{1} << 20;
// How deep arrays and structs may nest inside the answer's value.
constexpr int kXmlRpcMaxNesting = 32;

enum class TXmlRpcKind { String, Int, Boolean, Double, DateTime, Base64, Nil, Array, Struct };

struct TXmlRpcMember;

struct TXmlRpcValue {
  TXmlRpcKind Kind = TXmlRpcKind::String;
  std::string Text;                    // String, Double, DateTime, Base64
  int64_t Int = 0;                     // Int; Boolean as 0 or 1
  std::vector<TXmlRpcValue> Items;     // Array
  std::vector<TXmlRpcMember> Members;  // Struct

  static TXmlRpcValue String(std::string text);
  static TXmlRpcValue Integer(int64_t number);
  static TXmlRpcValue Boolean(bool value);

  bool IsString() const { return Kind == TXmlRpcKind::String; }
  bool IsInt() const { return Kind == TXmlRpcKind::Int; }
  bool IsBoolean() const { return Kind == TXmlRpcKind::Boolean; }
  // The first member of that name of a struct; nullptr when there is none or this
  // is no struct.
  const TXmlRpcValue* Member(std::string_view name) const;
  // The member's text when it is a string, else "".
  std::string MemberText(std::string_view name) const;

  bool operator==(const TXmlRpcValue& other) const;
};

struct TXmlRpcMember {
  std::string Name;
  TXmlRpcValue Value;
  bool operator==(const TXmlRpcMember& other) const;
};

struct TXmlRpcResponse {
  bool Fault = false;
  int64_t FaultCode = 0;    // a fault's faultCode
  std::string FaultString;  // a fault's faultString ("" when it sent none)
  TXmlRpcValue Value;       // the one param of an answer that is no fault
};

// Reads a methodResponse. An error Status says why the text is none (not well
// formed, not XML-RPC, over a limit); *response is then left as it was.
Status ParseXmlRpcResponse(std::string_view text, TXmlRpcResponse* response);

// True when text is an XML-RPC double: a signed decimal, with an exponent or not.
bool IsXmlRpcDouble(std::string_view text);

// The <value> element of value. std::nullopt when a string holds what XML 1.0
// cannot carry (a control character other than tab, line feed and carriage
// return, U+FFFE, U+FFFF, invalid UTF-8) or an int, double or nesting that the
// answer's reading would refuse.
std::optional<std::string> XmlRpcValueText(const TXmlRpcValue& value);
// The whole methodCall document; std::nullopt as above, or when the method name
// holds a character outside [A-Za-z0-9_.:/].
std::optional<std::string> XmlRpcCallText(std::string_view method,
                                          const std::vector<TXmlRpcValue>& params);

}  // namespace zev
