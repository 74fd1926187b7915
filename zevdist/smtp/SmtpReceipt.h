// SmtpReceipt: what an SMTP session hands to whoever stores a received
// message - the connection's context, the message data as a stream, and the
// envelope recipients - and what the listener tells its owner when it fails. Kept
// free of socket types so the server module's header stays light.
//
// Threads: a receipt lives on the thread that serves one connection; the failure
// handler is called on the listener's acceptor thread, the notice handler on the
// acceptor thread or a connection's thread.
// Trust: the recipients and the message bytes come from the peer unchecked
// beyond the protocol's own limits (command line length, message size, no control
// characters in addresses, addresses in UTF-8 that the ANSI code page carries).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zev {

// The connection a message arrived on.
struct TSmtpContext {
  std::string PeerIp;   // dotted IPv4 address of the sending peer
  int64_t Binding = 0;  // the connection's number (its socket descriptor; reused over time)
};

// The message data of one DATA transfer, read once from its beginning.
class TSmtpMessageData {
 public:
  virtual ~TSmtpMessageData() = default;
  // The next piece of the message as it is to be stored (dot-unstuffed, line ends
  // as received); false once the data has ended or failed, with nothing in chunk.
  virtual bool Read(std::string& chunk) = 0;
  // True when the data ended with the end-of-data line and broke no limit, so what
  // Read delivered is the whole message.
  virtual bool Complete() const = 0;
  // Octets the store adds to the message (renamed header fields) count against the
  // message size limit as well, so that the message as stored stays within it; past
  // the limit the data fails as too big. The envelope lines in front do not count:
  // the limit is on the message.
  virtual void AddStoredOctets(int64_t octets) = 0;
};

// Stores one received message; true only when it is safely on disk. The session
// replies to DATA by this result, so a handler must not return true early. fileName
// gets the name (without directory) of the received-mail file left for the worker,
// whatever the result; it stays "" when none was left.
using TSmtpReceiptHandler =
    std::function<bool(const TSmtpContext&, TSmtpMessageData&,
                       const std::vector<std::string>& recipients, std::string& fileName)>;

// Told, in one line, why the listener stopped accepting connections by itself.
using TListenerFailureHandler = std::function<void(const std::string& reason)>;
// Told, in one line, what an operator should know of the listener's dealings with
// its peers: connections turned away, sessions ended for silence, slowness, junk or
// errors, mail refused for want of a size limit.
using TListenerNoticeHandler = std::function<void(const std::string& text)>;

}  // namespace zev
