#include "zevdist/smtp/SmtpDataReader.h"

namespace zev {
namespace {

// The longest piece taken from the connection at once; a longer line comes in
// several. Message data is handed on in chunks of about the same size.
constexpr size_t kPieceSize = 64 * 1024;
constexpr size_t kChunkSize = 64 * 1024;

}  // namespace

TSmtpDataReader::TSmtpDataReader(TSmtpChannel& channel, int64_t sizeLimit)
    : FChannel(channel), FSizeLimit(sizeLimit) {}

bool TSmtpDataReader::Read(std::string& chunk) {
  chunk.clear();
  while (FFailure == TFailure::None && chunk.size() < kChunkSize && NextPiece()) {
    if (FFailure == TFailure::None) chunk += FPiece;
  }
  if (FFailure != TFailure::None) chunk.clear();
  return !chunk.empty();
}

bool TSmtpDataReader::Complete() const {
  return FEnded && FEnding == TLineRead::Line && FFailure == TFailure::None;
}

void TSmtpDataReader::AddStoredOctets(int64_t octets) {
  FSize += octets;
  if (FSizeLimit > 0 && FSize > FSizeLimit) FFailure = TFailure::TooBig;
}

void TSmtpDataReader::Drain() {
  while (NextPiece()) {
  }
}

// Takes one piece into FPiece; false once the data has ended (or the connection
// gave out).
bool TSmtpDataReader::NextPiece() {
  if (FEnded) return false;
  const TLineRead read = FChannel.ReadText(FPiece, kPieceSize);
  const bool lineStart = FAtLineStart;
  if (read == TLineRead::Line) FAtLineStart = FPiece.ends_with("\r\n");
  if (read != TLineRead::Line || (lineStart && FPiece == ".\r\n")) {
    FEnded = true;
    FEnding = read;
    FPiece.clear();
    return false;
  }
  // A leading dot was doubled by the sender so that no text line looks like the end.
  if (lineStart && FPiece.starts_with('.')) FPiece.erase(0, 1);
  FReceived += static_cast<int64_t>(FPiece.size());
  if (FFailure == TFailure::None) AddStoredOctets(static_cast<int64_t>(FPiece.size()));
  return true;
}

}  // namespace zev
