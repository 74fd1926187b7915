// zevMIMEEnvelope: the envelope of a received-mail file - the recipients, sender and
// peer address that the receiving server wrote in front of the message. The SMTP
// listener writes one "x-receiver:" line per RCPT and one "x-remote-ip:" line; the
// host's mail server writes "x-sender:" and "x-receiver:" lines and then a Received
// line of its own. Only that leading block counts: it is the run of lines at the
// very start of the file that are such fields; the first other line ends it, and so
// does the "x-remote-ip:" line, which the listener writes last, right before the
// client's header. The same names later in the file are part of the client's
// header and act on nothing, so a client cannot add recipients, forge the sender
// or claim another address by writing them.
//
// The block's lines are written in the ANSI code page by every writer (see
// ReceivedMailFile, which reads the block for both this reader and the worker's size
// check); values are turned into UTF-8 from it, so "j\xFCrgen" comes out as "jürgen".
//
// Stateless; any thread. Trust: the block's values come from the receiving server;
// they are still made valid UTF-8. Failure: an unreadable file gives an empty
// envelope (no recipients).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zev {

struct TMailEnvelope {
  std::vector<std::string> Receivers;  // every "x-receiver" value of the block, in order
  std::string Sender;                  // the first "x-sender" value ("" when none)
  std::string RemoteIP;                // the "x-remote-ip" value ("" when none)
};

// Reads the leading block of the native file. Field names are matched ignoring
// case; values are trimmed and converted from the code page. Lines may end in CR LF
// or LF.
TMailEnvelope ReadMailEnvelope(const std::string& nativePath);
// The same from the mail's bytes in memory.
TMailEnvelope ParseMailEnvelope(std::string_view bytes);

}  // namespace zev
