// supervisord's answers as the backend reads them: any bytes through the XML-RPC
// reader. What must hold: an answer over the size limit is refused; one that is read
// can be written again, and the written value reads back the same (so the reader
// hands on only what XML can carry, within the nesting limit, and the writer
// escapes all it must); a fault's text is one a call could carry too.
#include "FuzzTargets.h"
#include "platform/XmlRpc.h"

namespace zev::fuzz {

void FuzzXmlRpcAnswer(std::string_view input) {
  TXmlRpcResponse response;
  const Status read = ParseXmlRpcResponse(input, &response);
  if (input.size() > kXmlRpcMaxAnswerBytes) Expect(!read.ok(), "an answer over the limit was read");
  if (!read.ok()) {
    Expect(!read.message().empty(), "a refused answer without a reason");
    return;
  }
  if (response.Fault) {
    Expect(XmlRpcValueText(TXmlRpcValue::String(response.FaultString)).has_value(),
           "a faultString that XML cannot carry: " + response.FaultString);
    return;
  }
  const std::optional<std::string> text = XmlRpcValueText(response.Value);
  Expect(text.has_value(), "a value read that cannot be written again");
  TXmlRpcResponse again;
  const Status reread = ParseXmlRpcResponse(
      "<methodResponse><params><param>" + *text + "</param></params></methodResponse>", &again);
  Expect(reread.ok(), "a written value that does not read back: " + reread.message());
  Expect(!again.Fault && again.Value == response.Value,
         "a written value that reads back otherwise: " + *text);
}

}  // namespace zev::fuzz
