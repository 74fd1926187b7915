// XML-RPC answers read by expat and calls written for supervisord: the values an
// answer can hold, faults, answers that are none (malformed, out of place, over a
// limit), entity tricks, and calls that escape what they carry.
#include "platform/XmlRpc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zev {
namespace {

// Str and Int wrap the value factories so each case table row stays on one line.
TXmlRpcValue Str(std::string text) { return TXmlRpcValue::String(std::move(text)); }
TXmlRpcValue Int(int64_t n) { return TXmlRpcValue::Integer(n); }
// Of builds a value of any kind with its raw text. Cases use it for kinds that have no factory
// here, and the expected text stays as written: a double is compared as "-1.5e3", not as a parsed
// number.
TXmlRpcValue Of(TXmlRpcKind kind, std::string text = {}) {
  TXmlRpcValue v;
  v.Kind = kind;
  v.Text = std::move(text);
  return v;
}
// Array fills Items in order; an empty list is the empty array that a bare data element reads as.
TXmlRpcValue Array(std::vector<TXmlRpcValue> items) {
  TXmlRpcValue v = Of(TXmlRpcKind::Array);
  v.Items = std::move(items);
  return v;
}
// Struct keeps members as ordered name and value pairs. The round-trip test gives it two members
// named "a", so duplicate names are kept rather than merged.
TXmlRpcValue Struct(std::vector<TXmlRpcMember> members) {
  TXmlRpcValue v = Of(TXmlRpcKind::Struct);
  v.Members = std::move(members);
  return v;
}

// A methodResponse with one param, without and with supervisord's declaration.
std::string Response(const std::string& value) {
  // The newlines between elements are blanks that the reader has to skip. Answer adds the XML
  // declaration in front, in single quotes.
  return "<methodResponse>\n<params>\n<param>\n" + value +
         "\n</param>\n</params>\n</methodResponse>\n";
}
std::string Answer(const std::string& value) { return "<?xml version='1.0'?>\n" + Response(value); }

// A fault answer has no params element: its one value is a struct holding the given members.
std::string Fault(const std::string& members) {
  return "<?xml version='1.0'?>\n<methodResponse><fault><value><struct>" + members +
         "</struct></value></fault></methodResponse>";
}

// Arrays nested `depth` values deep, the innermost holding an int.
std::string NestedArrays(int depth) {
  // depth counts value elements, the bare int being depth 1. Each pass wraps one more array, so
  // depth 3 gives value, array, data, value, array, data, then the value with the int.
  std::string text = "<value><int>1</int></value>";
  for (int i = 1; i < depth; ++i) text = "<value><array><data>" + text + "</data></array></value>";
  return text;
}

// Read is an alias for the parser, so that assertions fit on one line.
Status Read(const std::string& text, TXmlRpcResponse* response) {
  return ParseXmlRpcResponse(text, response);
}

struct ValueCase {
  const char* Name;
  std::string Xml;
  TXmlRpcValue Expected;
};

TEST(XmlRpcAnswer, ReadsEveryKindOfValue) {
  // Untyped text keeps its blanks (" plain text "), but blanks around a typed element and inside
  // an int are dropped. Double, dateTime and base64 keep their text unparsed, and character
  // references and CDATA come out decoded as UTF-8.
  const ValueCase cases[] = {
      {"string", "<value><string>a&amp;b&lt;c&gt;</string></value>", Str("a&b<c>")},
      {"untyped", "<value> plain text </value>", Str(" plain text ")},
      {"empty", "<value></value>", Str("")},
      {"empty string", "<value><string/></value>", Str("")},
      {"character refs", "<value><string>&#233;&#13;&#x41;</string></value>", Str("\xC3\xA9\rA")},
      {"cdata", "<value><string><![CDATA[<x>&]]></string></value>", Str("<x>&")},
      {"int", "<value><int>-42</int></value>", Int(-42)},
      {"i4 with plus", "<value><i4>+7</i4></value>", Int(7)},
      {"i8 beyond 32 bits", "<value><i8>9000000000</i8></value>", Int(9000000000)},
      {"int in blanks", "<value>\n <int> 12 </int>\n</value>", Int(12)},
      {"boolean true", "<value><boolean>1</boolean></value>", TXmlRpcValue::Boolean(true)},
      {"boolean false", "<value><boolean>0</boolean></value>", TXmlRpcValue::Boolean(false)},
      {"double", "<value><double>-1.5e3</double></value>", Of(TXmlRpcKind::Double, "-1.5e3")},
      {"nil", "<value><nil/></value>", Of(TXmlRpcKind::Nil)},
      {"dateTime", "<value><dateTime.iso8601>20261213T20:50:54</dateTime.iso8601></value>",
       Of(TXmlRpcKind::DateTime, "20261213T20:50:54")},
      {"base64", "<value><base64>eHl6</base64></value>", Of(TXmlRpcKind::Base64, "eHl6")},
      {"empty array", "<value><array><data></data></array></value>", Array({})},
      {"empty struct", "<value><struct></struct></value>", Struct({})},
      {"nested",
       "<value><struct><member><name>exitcodes</name><value><array><data>"
       "<value><int>0</int></value><value><struct><member><name>b</name><value>x</value>"
       "</member></struct></value></data></array></value></member>"
       "<member><name>a</name><value><boolean>1</boolean></value></member></struct></value>",
       Struct({{"exitcodes", Array({Int(0), Struct({{"b", Str("x")}})})},
               {"a", TXmlRpcValue::Boolean(true)}})},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TXmlRpcResponse response;
    // The message after the assertion is evaluated only on failure: the parse runs a second time
    // just to print why it failed.
    ASSERT_TRUE(Read(Answer(c.Xml), &response).ok()) << Read(Answer(c.Xml), &response).message();
    EXPECT_FALSE(response.Fault);
    // Comparing whole values checks the kind as well as the payload, so the int 0 and the string
    // "0" are not equal.
    EXPECT_EQ(response.Value, c.Expected);
  }
}

// As supervisord 4.2 answers getProcessInfo (shortened).
TEST(XmlRpcAnswer, ReadsSupervisordsProcessInfo) {
  const std::string text = Answer(
      "<value><struct>\n<member>\n<name>name</name>\n<value><string>ZEVloop</string></value>\n"
      "</member>\n<member>\n<name>state</name>\n<value><int>30</int></value>\n</member>\n"
      "<member>\n<name>statename</name>\n<value><string>BACKOFF</string></value>\n</member>\n"
      "<member>\n<name>pid</name>\n<value><int>0</int></value>\n</member>\n</struct></value>");
  TXmlRpcResponse response;
  ASSERT_TRUE(Read(text, &response).ok());
  // MemberText finds a member by name and returns its text.
  EXPECT_EQ(response.Value.MemberText("statename"), "BACKOFF");
  EXPECT_EQ(response.Value.MemberText("name"), "ZEVloop");
  // MemberText gives an empty string for a member that is not a string, so an int like state has
  // to be read through Member and its Int field.
  EXPECT_EQ(response.Value.MemberText("state"), "");  // an int, not a string
  ASSERT_NE(response.Value.Member("state"), nullptr);
  EXPECT_EQ(response.Value.Member("state")->Int, 30);
  // Member returns nullptr for a name the struct lacks.
  EXPECT_EQ(response.Value.Member("missing"), nullptr);
}

TEST(XmlRpcAnswer, ReadsFaults) {
  TXmlRpcResponse response;
  ASSERT_TRUE(Read(Fault("<member><name>faultCode</name><value><int>10</int></value></member>"
                         "<member><name>faultString</name><value><string>BAD_NAME: x&amp;y"
                         "</string></value></member>"),
                   &response)
                  .ok());
  // A fault answer still parses as ok: Fault is set and the code and string are copied out of the
  // struct, with entities decoded (x&amp;y becomes x&y).
  EXPECT_TRUE(response.Fault);
  EXPECT_EQ(response.FaultCode, 10);
  EXPECT_EQ(response.FaultString, "BAD_NAME: x&y");

  // faultString is optional and an i4 code is accepted. Without a faultString, FaultString stays
  // empty.
  TXmlRpcResponse bare;
  ASSERT_TRUE(
      Read(Fault("<member><name>faultCode</name><value><i4>60</i4></value></member>"), &bare).ok());
  EXPECT_TRUE(bare.Fault);
  EXPECT_EQ(bare.FaultCode, 60);
  EXPECT_EQ(bare.FaultString, "");
}

// What the answer's declaration or byte order mark says is read as such; the
// values come out in UTF-8.
TEST(XmlRpcAnswer, ReadsTheEncodingsExpatKnows) {
  // The declared Latin-1 byte 0xE9 must come out as the two UTF-8 bytes C3 A9.
  const std::string latin1 =
      "<?xml version='1.0' encoding='ISO-8859-1'?><methodResponse><params>"
      "<param><value>caf\xE9</value></param></params></methodResponse>";
  // Each ASCII character followed by a zero byte is its UTF-16LE form. The FF FE mark alone tells
  // the parser the encoding, since this text has no declaration.
  std::string utf16 = "\xFF\xFE";  // UTF-16LE with its byte order mark
  for (char c : std::string("<methodResponse><params><param><value>ok</value></param></params>"
                            "</methodResponse>")) {
    utf16 += c;
    utf16 += '\0';
  }
  // The same response is read twice, so the second read has to replace the first value.
  TXmlRpcResponse response;
  ASSERT_TRUE(Read(latin1, &response).ok());
  EXPECT_EQ(response.Value, Str("caf\xC3\xA9"));
  ASSERT_TRUE(Read(utf16, &response).ok());
  EXPECT_EQ(response.Value, Str("ok"));
}

struct RefusedCase {
  const char* Name;
  std::string Text;
};

TEST(XmlRpcAnswer, RefusesWhatIsNoAnswer) {
  // A valid faultCode member, used where only the shape around it is wrong.
  const std::string member = "<member><name>faultCode</name><value><int>1</int></value></member>";
  const RefusedCase cases[] = {
      {"empty", ""},
      {"not xml", "garbage"},
      {"html error page", "<head>\n<title>Error response</title>\n</head>\n<body><p>400</body>"},
      {"cut short", Answer("<value><string>abc</string></value>").substr(0, 60)},
      {"another root", "<methodCall><params/></methodCall>"},
      {"empty response", "<methodResponse></methodResponse>"},
      {"params and fault",
       "<methodResponse><params><param><value/></param></params>"
       "<fault><value><struct>" +
           member + "</struct></value></fault></methodResponse>"},
      {"two params", Answer("<value>a</value></param><param><value>b</value>")},
      {"param without value", "<methodResponse><params><param></param></params></methodResponse>"},
      {"params without param", "<methodResponse><params></params></methodResponse>"},
      {"not a number", Answer("<value><int>12a</int></value>")},
      {"int overflow", Answer("<value><int>99999999999999999999</int></value>")},
      {"empty int", Answer("<value><int></int></value>")},
      {"boolean 2", Answer("<value><boolean>2</boolean></value>")},
      {"boolean word", Answer("<value><boolean>true</boolean></value>")},
      {"double inf", Answer("<value><double>inf</double></value>")},
      {"text in nil", Answer("<value><nil>x</nil></value>")},
      {"text before type", Answer("<value>x<int>1</int></value>")},
      {"text after type", Answer("<value><int>1</int>x</value>")},
      {"two types", Answer("<value><int>1</int><int>2</int></value>")},
      {"unknown type", Answer("<value><float>1</float></value>")},
      {"element in scalar", Answer("<value><string><b>x</b></string></value>")},
      {"stray element",
       "<methodResponse><params><junk/><param><value/></param></params></methodResponse>"},
      {"text in params",
       "<methodResponse><params>x<param><value/></param></params></methodResponse>"},
      {"member without value",
       Answer("<value><struct><member><name>a</name></member></struct></value>")},
      {"member value first",
       Answer("<value><struct><member><value>1</value><name>a</name></member></struct></value>")},
      {"two names", Answer("<value><struct><member><name>a</name><name>b</name><value/></member></"
                           "struct></value>")},
      {"array without data", Answer("<value><array></array></value>")},
      {"value in array", Answer("<value><array><value>1</value></array></value>")},
      {"fault without code", Fault("<member><name>faultString</name><value>x</value></member>")},
      {"fault code a string", Fault("<member><name>faultCode</name><value>10</value></member>")},
      {"fault string an int",
       Fault(member + "<member><name>faultString</name><value><int>1</int></value></member>")},
      {"fault not a struct",
       "<methodResponse><fault><value><int>1</int></value></fault></methodResponse>"},
      {"undefined entity", Answer("<value>&nbsp;</value>")},
      {"junk after the root", Answer("<value>a</value>") + "<more/>"},
      {"unknown encoding",
       "<?xml version='1.0' encoding='x-unknown'?>" + Response("<value>a</value>")},
      {"invalid utf-8", Answer("<value>\xFF\xFE</value>")},
      {"namespaced",
       "<r:methodResponse "
       "xmlns:r='urn:x'><params><param><value/></param></params></r:methodResponse>"},
  };
  // A refused text may be a fault answer, yet FaultString must stay "untouched": nothing is
  // written into the response unless the whole answer is accepted.
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TXmlRpcResponse response;
    response.FaultString = "untouched";
    const Status status = Read(c.Text, &response);
    EXPECT_FALSE(status.ok());
    // Every refusal carries a message saying why.
    EXPECT_FALSE(status.message().empty());
    EXPECT_EQ(response.FaultString, "untouched");
  }
}

// Ten levels of entities, each ten of the level below: a billion "ha" once expanded.
std::string BillionLaughs() {
  // l0 is "ha" and each later level holds ten references to the one below. l1 is 10 "ha", l2 is
  // 100, and so on, so l9 is 10^9 "ha", which is what the value expands to if entities are
  // followed.
  std::string text = "<?xml version='1.0'?><!DOCTYPE methodResponse [<!ENTITY l0 'ha'>";
  for (int i = 1; i <= 9; ++i) {
    text += "<!ENTITY l" + std::to_string(i) + " '";
    for (int k = 0; k < 10; ++k) text += "&l" + std::to_string(i - 1) + ";";
    text += "'>";
  }
  return text + "]>" + Response("<value>&l9;</value>");
}

// No answer has a document type, so none is read: no entity of the answer's own is
// expanded (billion laughs) and nothing outside it is fetched.
TEST(XmlRpcAnswer, RefusesEveryDocumentType) {
  // The last case has an empty internal subset and nothing to expand, and it is still refused.
  const RefusedCase cases[] = {
      {"billion laughs", BillionLaughs()},
      {"external entity",
       "<!DOCTYPE m [<!ENTITY x SYSTEM 'file:///etc/passwd'>]>" + Response("<value>&x;</value>")},
      {"parameter entity",
       "<!DOCTYPE m [<!ENTITY % p SYSTEM 'file:///etc/passwd'> %p;]>" + Response("<value/>")},
      {"harmless internal subset", "<!DOCTYPE methodResponse []>" + Response("<value/>")},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TXmlRpcResponse response;
    const Status status = Read(c.Text, &response);
    EXPECT_FALSE(status.ok());
    // Checking the message shows that each text is refused for its document type, not for some
    // later limit such as length or nesting.
    EXPECT_NE(status.message().find("document type"), std::string::npos) << status.message();
  }
}

TEST(XmlRpcAnswer, LimitsNestingAndLength) {
  TXmlRpcResponse response;
  // kXmlRpcMaxNesting value levels are read; one level more is refused.
  EXPECT_TRUE(Read(Answer(NestedArrays(kXmlRpcMaxNesting)), &response).ok());
  EXPECT_FALSE(Read(Answer(NestedArrays(kXmlRpcMaxNesting + 1)), &response).ok());

  // frame is the answer with an empty value. Padding the value with x up to kXmlRpcMaxAnswerBytes
  // minus the frame's size makes the whole answer exactly the limit.
  const std::string frame = Answer("<value></value>");
  const std::string longest =
      Answer("<value>" + std::string(kXmlRpcMaxAnswerBytes - frame.size(), 'x') + "</value>");
  ASSERT_EQ(longest.size(), kXmlRpcMaxAnswerBytes);
  EXPECT_TRUE(Read(longest, &response).ok());
  EXPECT_EQ(response.Value.Text.size(), kXmlRpcMaxAnswerBytes - frame.size());
  // One more byte, even a blank after the root element, is refused, so the limit counts the raw
  // text before parsing.
  EXPECT_FALSE(Read(longest + " ", &response).ok());
}

// A value written for a call reads back the same, whatever it carries.
TEST(XmlRpcCall, ValuesReadBackAsWritten) {
  // The first string holds what XML must escape: markup characters, quotes, and CR, LF and tab. A
  // parser normalises a raw CR LF to LF, so this string reads back the same only if the CR is
  // written as a character reference. Base64 keeps its blanks, and a struct keeps its duplicate
  // names in order.
  const TXmlRpcValue values[] = {
      Str("a&b<c>d\r\n\t\"'"),
      Str(""),
      Str("caf\xC3\xA9 \xF0\x9F\x93\xA7"),
      Int(-9000000000),
      TXmlRpcValue::Boolean(true),
      Of(TXmlRpcKind::Double, "2.5"),
      Of(TXmlRpcKind::Nil),
      Of(TXmlRpcKind::Base64, " eHl6\n"),
      Array({Int(1), Array({}), Struct({{"n<&", Str("v")}})}),
      Struct({{"a", Str("x")}, {"a", Int(2)}}),
  };
  for (const TXmlRpcValue& value : values) {
    // XmlRpcValueText returns nothing for a value XML cannot carry. Every value here can be
    // written, and each is read back through a full answer.
    const std::optional<std::string> text = XmlRpcValueText(value);
    ASSERT_TRUE(text.has_value());
    TXmlRpcResponse response;
    ASSERT_TRUE(Read(Answer(*text), &response).ok()) << *text;
    EXPECT_EQ(response.Value, value) << *text;
  }
}

TEST(XmlRpcCall, WritesTheMethodAndItsEscapedParams) {
  const auto text = XmlRpcCallText("supervisor.startProcess",
                                   {Str("ZEV</string>&"), TXmlRpcValue::Boolean(false)});
  ASSERT_TRUE(text.has_value());
  // The call uses a double-quoted declaration and no blanks between elements. The string's markup
  // is escaped, and false is written as the digit 0.
  EXPECT_EQ(*text,
            "<?xml version=\"1.0\"?>\n<methodCall><methodName>supervisor.startProcess</methodName>"
            "<params><param><value><string>ZEV&lt;/string&gt;&amp;</string></value></param>"
            "<param><value><boolean>0</boolean></value></param></params></methodCall>\n");
  // A call without params is still written.
  EXPECT_TRUE(XmlRpcCallText("system.listMethods", {}).has_value());
}

TEST(XmlRpcCall, RefusesWhatXmlCannotCarry) {
  // A method name that is empty, contains a space or contains markup is refused.
  EXPECT_FALSE(XmlRpcCallText("", {}).has_value());
  EXPECT_FALSE(XmlRpcCallText("a b", {}).has_value());
  EXPECT_FALSE(XmlRpcCallText("a<b>", {}).has_value());
  // Refused strings: a control character, a NUL byte, an invalid byte, the noncharacter U+FFFE and
  // an encoded surrogate, none of which XML 1.0 allows. They are refused as a call param and also
  // as a member name nested inside an array.
  for (const std::string& bad : {std::string("a\x01"), std::string("a\0b", 3), std::string("\xFF"),
                                 std::string("\xEF\xBF\xBE"), std::string("\xED\xA0\x80")}) {
    EXPECT_FALSE(XmlRpcCallText("m", {Str(bad)}).has_value());
    EXPECT_FALSE(XmlRpcValueText(Array({Struct({{bad, Int(1)}})})).has_value());
  }
  // A double whose text is nan cannot be written.
  EXPECT_FALSE(XmlRpcValueText(Of(TXmlRpcKind::Double, "nan")).has_value());
  TXmlRpcValue deep = Int(1);
  // Wrapping the int kXmlRpcMaxNesting times gives one level more than the reader accepts, the
  // same depth as NestedArrays(kXmlRpcMaxNesting + 1), so the writer refuses what it could not
  // read back.
  for (int i = 1; i <= kXmlRpcMaxNesting; ++i) deep = Array({deep});
  EXPECT_FALSE(XmlRpcValueText(deep).has_value());
}

}  // namespace
}  // namespace zev
