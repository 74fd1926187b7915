// EnvelopeFieldGuard: keeps a client's own message header from posing as the
// envelope. The received-mail file carries the envelope as header fields in front
// of the message (x-receiver, x-remote-ip; the decoder reads x-sender too), so a
// field of one of these names in the client's header is renamed on its way into the
// file: "x-" becomes "x-client-" in the case it came ("X-Sender:" turns into
// "X-client-Sender:"), the rest stays byte for byte. Only the header is looked at,
// up to the first empty line; the body passes untouched.
//
// The message passes through in pieces split anywhere, and its lines may be of any
// length: only the start of each header line is held back, never more than the
// longest name and one octet. A line starts after LF (as the decoder splits lines);
// a name counts when a colon or a blank follows it (the decoder allows blanks before
// the colon).
// Threads: one object per message, on the thread that stores it.
// Trust: every byte is the peer's. Failure: none; nothing throws but allocation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zev {

class TEnvelopeFieldGuard {
 public:
  // Appends piece to out, envelope fields renamed; returns the octets the renaming
  // added.
  int64_t Pass(std::string_view piece, std::string& out);
  // Appends what is still held back, at the end of the message.
  void Finish(std::string& out);

 private:
  enum class TState { LineStart, InLine, Body };

  int64_t TakeLineStart(char c, std::string& out);

  TState FState = TState::LineStart;
  std::string FHeld;  // the start of a header line that may still be a field's name
};

}  // namespace zev
