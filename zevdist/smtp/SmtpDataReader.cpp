#include "zevdist/smtp/SmtpDataReader.h"

namespace zev {
namespace {

// RFC 5321: a text line holds at most 1000 octets with its CR LF.
constexpr size_t kMaxTextLine = 1000;
// Message data is handed on in pieces of about this size.
constexpr size_t kChunkSize = 64 * 1024;

}  // namespace

TSmtpDataReader::TSmtpDataReader(TSmtpChannel& channel, int64_t sizeLimit)
    : FChannel(channel), FSizeLimit(sizeLimit) {}

bool TSmtpDataReader::Read(std::string& chunk) {
  chunk.clear();
  while (!FEnded && FFailure == TFailure::None && chunk.size() < kChunkSize && NextLine()) {
    if (FFailure == TFailure::None) chunk += FLine;
  }
  if (FFailure != TFailure::None) chunk.clear();
  return !chunk.empty();
}

bool TSmtpDataReader::Complete() const {
  return FEnded && FEnding == TLineRead::Line && FFailure == TFailure::None;
}

void TSmtpDataReader::Drain() {
  while (NextLine()) {
  }
}

// Takes one line into FLine; false once the data has ended (or the connection
// gave out).
bool TSmtpDataReader::NextLine() {
  if (FEnded) return false;
  std::string line;
  const TLineRead read = FChannel.ReadTextLine(line, kMaxTextLine);
  if (read == TLineRead::TooLong) {
    if (FFailure == TFailure::None) FFailure = TFailure::LineTooLong;
    FLine.clear();
    return true;
  }
  if (read != TLineRead::Line || line == ".") {
    FEnded = true;
    FEnding = read;
    return false;
  }
  // A leading dot was doubled by the sender so that no text line looks like the end.
  FLine.assign(line, line.starts_with('.') ? 1 : 0);
  FLine += "\r\n";
  FSize += static_cast<int64_t>(FLine.size());
  if (FSizeLimit > 0 && FSize > FSizeLimit && FFailure == TFailure::None)
    FFailure = TFailure::TooBig;
  return true;
}

}  // namespace zev
