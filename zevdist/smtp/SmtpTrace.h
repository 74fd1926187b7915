// SmtpTrace: what an SMTP session writes to the distributor's trace, from its own
// thread and before the reply a line tells of goes out (the log's WriteNow: the
// line is in the file, though not synced, when the call returns, so a daemon
// killed right after its "250" keeps it; a sync per line would slow every session
// for a line the mail file itself does not need):
//
//   smtp: txn=<id> client=<ip> from=<sender> rcpts=<n> size=<octets> file=<name> reply="<reply>"
//     for every message whose DATA transfer ended, whatever the reply: the
//     received-mail file left for the worker and its id (MailTransactionId: the
//     one the lines of its conversion and job files carry), "-" for both when no
//     file was left
//   smtp: refused client=<ip> command=<verb> reply="<reply>"
//     for every other reply with a 4xx or 5xx code; the verb is "-" when no command
//     was being answered (a timeout, the listener's stop, a line too long), and
//     "unknown" for a line that is no SMTP command
//
// The session field of each line holds the session's own id, so one grep finds a
// whole session. Of what the peer sent, only the sender (clipped by ClipForLog,
// put on one line by the log) and a known command's verb appear: never a command's
// argument, so no AUTH secret, and no recipient. A session's refusals are written
// up to kMaxRefusals; one line then says that the rest are not.
//
// Threads: one object per session, on the thread that serves it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/ServiceLog.h"

namespace zev {

// One ended DATA transfer, as its transaction line tells it.
struct TSmtpTransactionTrace {
  std::string Sender;  // MAIL FROM, "" for the null sender
  size_t Recipients = 0;
  int64_t Size = 0;      // octets of the message as received, dot-unstuffed
  std::string FileName;  // the received-mail file left for the worker; "" when none
  std::string Reply;
};

class TSmtpTrace {
 public:
  static constexpr int kMaxRefusals = 20;

  TSmtpTrace(std::string clientIp, int64_t connection);

  // The verb as a refusal line names it: a known SMTP command's in upper case,
  // else "unknown".
  static std::string_view LoggedVerb(std::string_view verb);

  // A reply to verb ("-": none) went out; a 4xx or 5xx one is written.
  void Replied(std::string_view verb, std::string_view reply);
  // Writes the transaction line of an ended DATA transfer.
  void Transaction(const TSmtpTransactionTrace& t);
  const TLogUnit& Unit() const { return FUnit; }

 private:
  TLogUnit FUnit;
  std::string FClient;
  int FRefusals = 0;
};

}  // namespace zev
