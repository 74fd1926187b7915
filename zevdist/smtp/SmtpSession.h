// SmtpSession: the SMTP dialogue (RFC 5321) on one connection, from the greeting
// to QUIT: HELO, EHLO (8BITMIME, ENHANCEDSTATUSCODES, PIPELINING, SMTPUTF8, SIZE),
// MAIL, RCPT, DATA, RSET, NOOP, VRFY and QUIT. Every sender and recipient is
// accepted, no login is asked; filtering is left to the conversion. A message whose
// DATA transfer completes is handed to the receipt handler, and only its result
// decides the reply to DATA.
//
// SIZE is the largest message a client may send (RFC 1870): the message as sent,
// dot-unstuffed; the envelope lines the store writes in front of it do not count,
// client header fields the store renames do (a few octets each). It is MaxFileSize
// kilobytes, the distributor's limit on the message in the mail file. With
// MaxFileSize 0 or less the distributor would set every mail aside, so none is
// taken: MAIL (and DATA) are answered "552" and SIZE is not offered.
// Addresses are UTF-8 (RFC 6531); a recipient that is not, or that the ANSI code
// page of the mail file cannot carry, is refused with "553", never changed.
//
// The session writes its transaction lines and refusals to the trace (SmtpTrace)
// before the reply they tell of goes out.
//
// Threads: runs on the thread that serves the connection; it reads the
// configuration only through the source it is given, a whole snapshot per read.
// Trust: nothing from the peer. Command lines are limited to 512 octets and to the
// idle timeout from their first byte to their end; text lines may be of any
// length, the message to SIZE; a transaction holds at most 1000 recipients; an
// address with control characters is refused. A session that moves no mail is
// bounded by TSmtpSessionLimits: past 100 commands that move no mail, or at 20
// errors (the replies after the tenth held back longer each time, on the event
// loop's timer), it is closed with "421"; so is every wait for the peer after the
// channel's idle timeout, and a message not complete within three idle timeouts,
// however the peer paces it.
// Failure: Run never throws. An error while handling a command is answered with
// "500 Unknown Internal Error"; a message that could not be stored with "451".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/zevGlobalConfig.h"
#include "zevdist/smtp/SmtpChannel.h"
#include "zevdist/smtp/SmtpReceipt.h"
#include "zevdist/smtp/SmtpSessionLimits.h"
#include "zevdist/smtp/SmtpTrace.h"

namespace zev {

class TSmtpDataReader;

class TSmtpSession {
 public:
  // receipt and config must outlive the session; serverName is announced in the
  // greeting and to HELO and EHLO.
  using Duration = std::chrono::steady_clock::duration;

  // errorDelayStep: how much longer each error reply past the soft limit is held
  // back than the one before (TSmtpSessionLimits).
  TSmtpSession(TSmtpChannel& channel, TSmtpContext context, const TSmtpReceiptHandler& receipt,
               std::string serverName, const TGlobalConfigSource& config,
               Duration errorDelayStep = std::chrono::seconds(1));

  // Serves the connection until the peer quits, goes away, stays silent too long or
  // sends too much junk, or the listener stops. Then the session is over; its last
  // reply (221, 421) is left queued in the channel, which is left open, for the
  // owner to send and close once it has freed the session's slot.
  void Run() noexcept;

  // A message must be complete within this many idle timeouts: a peer that sends a
  // byte now and then is never idle, and would hold its slot for days.
  static constexpr int kDataTimeouts = 3;

  // Why the session ended, for the listener's notices: silence, a command line or
  // a message too slow, too many commands that move no mail, too many errors.
  enum class TEnd { Other, Idle, SlowLine, SlowData, TooMuchJunk, TooManyErrors };
  TEnd End() const { return FEnd; }
  // Mail was refused because MaxFileSize was 0 or less.
  bool RefusedForNoSizeLimit() const { return FNoSizeLimit; }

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
  // Queues a reply; a refusal is written to the trace unless it is already there.
  void Answer(std::string_view reply, bool traced = false);
  TNext Refuse(std::string_view reply, bool traced = false);
  bool Store(TSmtpDataReader& data, std::string& fileName);
  void ResetTransaction();
  int64_t MessageSizeLimit() const;

  TSmtpChannel& FChannel;
  TSmtpContext FContext;
  const TSmtpReceiptHandler& FReceipt;
  std::string FServerName;
  const TGlobalConfigSource& FConfig;
  TSmtpTrace FTrace;
  std::string_view FVerb = "-";  // the command being answered, for the trace
  TEnd FEnd = TEnd::Other;
  TSmtpSessionLimits FLimits;
  bool FNoSizeLimit = false;  // mail was refused for MaxFileSize
  bool FGreeted = false;      // HELO or EHLO came
  bool FHasSender = false;    // MAIL came in this transaction
  std::string FSender;        // its address, for the trace
  std::vector<std::string> FRecipients;
  size_t FOverflow = 0;  // recipients refused in this transaction for their number
};

}  // namespace zev
