// SmtpDataReader: the message data of one DATA transfer, read line by line from
// the connection: dot-unstuffed, line ends kept as received, ended only by the
// line "." between CR LF pairs, held to the text line and message size limits.
//
// Threads: used by the thread that serves the connection, for one transfer.
// Trust: nothing from the peer. A line over the limit or a message over the size
// limit makes the data incomplete; the rest is still read to the end-of-data line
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
  enum class TFailure { None, LineTooLong, TooBig };

  // sizeLimit: most octets of message data; 0 for no limit.
  TSmtpDataReader(TSmtpChannel& channel, int64_t sizeLimit);

  bool Read(std::string& chunk) override;
  bool Complete() const override;

  // Reads and drops whatever is left up to the end of the data.
  void Drain();
  TFailure Failure() const { return FFailure; }
  // How the transfer ended: TLineRead::Line once the end-of-data line came, else
  // why the connection gave out (timeout, closed, stopped).
  TLineRead Ending() const { return FEnding; }

 private:
  bool NextLine();

  TSmtpChannel& FChannel;
  int64_t FSizeLimit;
  int64_t FSize = 0;
  std::string FLine;  // the latest line as stored: unstuffed, with CR LF
  bool FEnded = false;
  TLineRead FEnding = TLineRead::Line;
  TFailure FFailure = TFailure::None;
};

}  // namespace zev
