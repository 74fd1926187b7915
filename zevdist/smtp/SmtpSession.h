// SmtpSession: the SMTP dialogue (RFC 5321) on one connection, from the greeting
// to QUIT: HELO, EHLO (8BITMIME, ENHANCEDSTATUSCODES, PIPELINING, SIZE), MAIL,
// RCPT, DATA, RSET, NOOP, VRFY and QUIT. Every sender and recipient is accepted,
// no login is asked; filtering is left to the conversion. A message whose DATA
// transfer completes is handed to the receipt handler, and only its result decides
// the reply to DATA.
//
// Threads: runs on the thread that serves the connection; it reads the
// configuration only through the source it is given, a whole snapshot per read.
// Trust: nothing from the peer. Command lines are limited to 512 octets; text lines
// may be of any length, but what is stored of a message (with the lines the store
// adds) to MaxFileSize kilobytes, the limit the distributor applies to the mail
// file; a transaction holds at most 1000 recipients; an address with control
// characters is refused; a session that sends more than 100 NOOP, RSET or VRFY
// without storing a message is closed with "421", and so is every wait for the peer
// after the channel's idle timeout, and a message not complete within three idle
// timeouts, however the peer paces it.
// Failure: Run never throws. An error while handling a command is answered with
// "500 Unknown Internal Error"; a message that could not be stored with "451".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/zevGlobalConfig.h"
#include "zevdist/smtp/SmtpChannel.h"
#include "zevdist/smtp/SmtpReceipt.h"

namespace zev {

class TSmtpDataReader;

class TSmtpSession {
 public:
  // receipt and config must outlive the session; serverName is announced in the
  // greeting and to HELO and EHLO.
  TSmtpSession(TSmtpChannel& channel, TSmtpContext context, const TSmtpReceiptHandler& receipt,
               std::string serverName, const TGlobalConfigSource& config);

  // Serves the connection until the peer quits, goes away, stays silent too long or
  // sends too much junk, or the listener stops. Then the session is over; its last
  // reply (221, 421) is left queued in the channel, which is left open, for the
  // owner to send and close once it has freed the session's slot.
  void Run() noexcept;

  // A message must be complete within this many idle timeouts: a peer that sends a
  // byte now and then is never idle, and would hold its slot for days.
  static constexpr int kDataTimeouts = 3;

  // Why the session ended, for the listener's notices.
  enum class TEnd { Other, Idle, SlowData };
  TEnd End() const { return FEnd; }

 private:
  enum class TNext { Continue, Close };
  using THandler = TNext (TSmtpSession::*)(std::string_view arg);

  TNext Handle(const std::string& line);
  TNext Helo(std::string_view arg);
  TNext Ehlo(std::string_view arg);
  TNext Mail(std::string_view arg);
  TNext Rcpt(std::string_view arg);
  TNext Data(std::string_view arg);
  TNext Rset(std::string_view arg);
  TNext Noop(std::string_view arg);
  TNext Vrfy(std::string_view arg);
  TNext Quit(std::string_view arg);
  TNext Goodbye(TLineRead why);
  bool TooMuchJunk();  // counts one more; past the limit replies 421
  bool Store(TSmtpDataReader& data);
  void ResetTransaction();
  int64_t MessageSizeLimit() const;

  TSmtpChannel& FChannel;
  TSmtpContext FContext;
  const TSmtpReceiptHandler& FReceipt;
  std::string FServerName;
  const TGlobalConfigSource& FConfig;
  TEnd FEnd = TEnd::Other;
  int FJunkCommands = 0;    // HELO, EHLO, RSET, NOOP, VRFY and unknown commands since the
                            // session began or last stored a message
  bool FGreeted = false;    // HELO or EHLO came
  bool FHasSender = false;  // MAIL came in this transaction
  std::vector<std::string> FRecipients;
};

}  // namespace zev
