// SmtpSession: the SMTP dialogue (RFC 5321) on one connection, from the greeting
// to QUIT: HELO, EHLO (8BITMIME, ENHANCEDSTATUSCODES, PIPELINING, SIZE), MAIL,
// RCPT, DATA, RSET, NOOP, VRFY and QUIT. Every sender and recipient is accepted,
// no login is asked; filtering is left to the conversion. A message whose DATA
// transfer completes is handed to the receipt handler, and only its result decides
// the reply to DATA.
//
// Threads: runs on the thread that serves the connection; reads of the
// configuration go through GlobalConfigSnapshot() only.
// Trust: nothing from the peer. Command lines are limited to 512 octets, text
// lines to 1000, a message to ten times MaxFileSize kilobytes, a transaction to
// 1000 recipients; an address with control characters is refused; every wait for
// the peer ends after the channel's idle timeout with "421".
// Failure: Run never throws. An error while handling a command is answered with
// "500 Unknown Internal Error"; a message that could not be stored with "451".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zevdist/smtp/SmtpChannel.h"
#include "zevdist/smtp/SmtpReceipt.h"

namespace zev {

class TSmtpDataReader;

class TSmtpSession {
 public:
  // receipt must outlive the session; serverName is announced to HELO and EHLO.
  TSmtpSession(TSmtpChannel& channel, TSmtpContext context, const TSmtpReceiptHandler& receipt,
               std::string serverName);

  // Serves the connection until the peer quits, goes away or stays silent too
  // long, or the listener stops. The channel is left open for its owner to close.
  void Run() noexcept;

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
  bool Store(TSmtpDataReader& data);
  void ResetTransaction();

  TSmtpChannel& FChannel;
  TSmtpContext FContext;
  const TSmtpReceiptHandler& FReceipt;
  std::string FServerName;
  bool FGreeted = false;    // HELO or EHLO came
  bool FHasSender = false;  // MAIL came in this transaction
  std::vector<std::string> FRecipients;
};

}  // namespace zev
