#include "zevdist/decoder/zevMIMEEnvelope.h"

#include <fstream>
#include <string_view>

#include "zevdist/decoder/zevMIMECharset.h"
#include "zevdist/decoder/zevMIMEWork.h"

namespace zev {
namespace {

// Far beyond an address line; a longer line cannot be one the server wrote, and
// reading stops there instead of taking in a whole message that has no line ends.
constexpr size_t kMaxEnvelopeLine = 4096;

// One line without its CR LF or LF. False at the end of the file or when the line
// is longer than the bound.
bool ReadLine(std::istream& in, std::string& line) {
  line.clear();
  char c;
  while (in.get(c)) {
    if (c == '\n') break;
    if (line.size() >= kMaxEnvelopeLine) return false;
    line += c;
  }
  if (!in && line.empty()) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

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
  std::string line;
  bool senderSeen = false;
  while (ReadLine(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) break;
    const std::string name = LowerAscii(line.substr(0, colon));
    const std::string value = ValidUtf8(Trim(std::string_view(line).substr(colon + 1)));
    if (name == "x-receiver") {
      envelope.Receivers.push_back(value);
    } else if (name == "x-sender") {
      if (!senderSeen) envelope.Sender = value;
      senderSeen = true;
    } else if (name == "x-remote-ip") {
      envelope.RemoteIP = value;
      break;  // the listener's last line: the client's header follows at once
    } else {
      break;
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
