// SmtpDataReader: the message data of one DATA transfer, read in pieces from the
// connection: dot-unstuffed, line ends kept as received, ended only by the line "."
// between CR LF pairs, held to the message size limit. Text lines may be of any
// length; each is handed on byte for byte as it came.
//
// Threads: used by the thread that serves the connection, for one transfer.
// Trust: nothing from the peer. Only the message size bounds the data: what the
// store adds (see AddStoredOctets) counts with it. A message over the limit makes
// the data incomplete; the rest is still read to the end-of-data line, and dropped,
// so that the dialogue stays in step.
// Failure: Read returns false and Complete() tells whether the data is whole;
// Failure() and Ending() tell the session what to answer.
#pragma once

#include <cstdint>
#include <string>

#include "zevdist/smtp/SmtpChannel.h"
#include "zevdist/smtp/SmtpReceipt.h"

namespace zev {

class TSmtpDataReader final : public TSmtpMessageData {
 public:
  enum class TFailure { None, TooBig };

  // sizeLimit: most octets to be stored; 0 for no limit.
  TSmtpDataReader(TSmtpChannel& channel, int64_t sizeLimit);

  bool Read(std::string& chunk) override;
  bool Complete() const override;
  void AddStoredOctets(int64_t octets) override;

  // Reads and drops whatever is left up to the end of the data.
  void Drain();
  TFailure Failure() const { return FFailure; }
  // How the transfer ended: TLineRead::Line once the end-of-data line came, else
  // why the connection gave out (timeout, closed, stopped).
  TLineRead Ending() const { return FEnding; }
  // Octets of message text received so far (dot-unstuffed), also past the limit.
  int64_t Received() const { return FReceived; }

 private:
  bool NextPiece();

  TSmtpChannel& FChannel;
  int64_t FSizeLimit;
  int64_t FSize = 0;
  int64_t FReceived = 0;
  std::string FPiece;        // the latest piece as stored: unstuffed, line end kept
  bool FAtLineStart = true;  // the next piece begins a line
  bool FEnded = false;
  TLineRead FEnding = TLineRead::Line;
  TFailure FFailure = TFailure::None;
};

}  // namespace zev
