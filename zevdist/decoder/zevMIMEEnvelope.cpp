#include "zevdist/decoder/zevMIMEEnvelope.h"

#include <fstream>
#include <string_view>

#include "platform/AnsiCodePage.h"
#include "zevdist/decoder/zevMIMECharset.h"
#include "zevdist/decoder/zevMIMEWork.h"
#include "zevdist/smtp/ReceivedMailFile.h"

namespace zev {
namespace {

// A read-only stream over bytes held elsewhere, so a mail in memory is not copied.
class TMemoryBuffer : public std::streambuf {
 public:
  explicit TMemoryBuffer(std::string_view bytes) {
    char* p = const_cast<char*>(bytes.data());  // only ever read
    setg(p, p, p + bytes.size());
  }
};

TMailEnvelope ReadEnvelope(std::istream& in) {
  TMailEnvelope envelope;
  TEnvelopeBlockReader block(in);
  std::string name, raw;
  bool senderSeen = false;
  while (block.Next(name, raw)) {
    // Every writer of the drop directory writes the block in the code page.
    const std::string value = ValidUtf8(AnsiToUtf8(Trim(raw)));
    if (name == "x-receiver") {
      envelope.Receivers.push_back(value);
    } else if (name == "x-sender") {
      if (!senderSeen) envelope.Sender = value;
      senderSeen = true;
    } else {
      envelope.RemoteIP = value;
    }
  }
  return envelope;
}

}  // namespace

TMailEnvelope ReadMailEnvelope(const std::string& nativePath) {
  std::ifstream in(nativePath, std::ios::binary);
  return ReadEnvelope(in);
}

TMailEnvelope ParseMailEnvelope(std::string_view bytes) {
  TMemoryBuffer buffer(bytes);
  std::istream in(&buffer);
  return ReadEnvelope(in);
}

}  // namespace zev
