/*
 * Writes an SMTP session's trace lines through one log unit, built at construction, whose id is a
 * 12-character hex digest of its own. Only replies with a 4xx or 5xx code become refusal lines,
 * and their number is capped; each ended DATA transfer gets one transaction line.
 */
#include "zevdist/smtp/SmtpTrace.h"

#include <unistd.h>

#include <atomic>
#include <chrono>

#include "common/ksLib2.h"
#include "platform/Ascii.h"
#include "zevdist/smtp/ReceivedMailFile.h"

namespace zev {
namespace {

// Sessions begun in this process: each gets an id of its own, whatever its
// connection number and moment.
std::atomic<uint64_t> gSessions{0};

std::string SessionId(int64_t connection) {
  // The clock and the process tell runs apart; no local time needed (a zone look-up).
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // The per-process counter keeps two sessions apart even when clock, pid and connection number
  // are all equal.
  const std::string seed =
      std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + "/" +
      std::to_string(getpid()) + "/" + std::to_string(connection) + "/" +
      std::to_string(gSessions.fetch_add(1));
  const std::string digest = Md5Hex(seed);
  // A digest shorter than 12 characters falls back to twelve zeros.
  return digest.size() >= 12 ? digest.substr(0, 12) : std::string(12, '0');
}

bool IsRefusal(std::string_view reply) {
  return !reply.empty() && (reply[0] == '4' || reply[0] == '5');
}

std::string Quoted(std::string_view reply) { return "\"" + ClipForLog(reply) + "\""; }

}  // namespace

TSmtpTrace::TSmtpTrace(std::string clientIp, int64_t connection)
    : FUnit{SessionId(connection), PerformanceCounter()}, FClient(std::move(clientIp)) {}

std::string_view TSmtpTrace::LoggedVerb(std::string_view verb) {
  static constexpr std::string_view kVerbs[] = {
      "HELO", "EHLO", "MAIL", "RCPT", "DATA", "RSET", "NOOP", "VRFY", "QUIT",
      "AUTH", "STARTTLS", "EXPN", "HELP", "BDAT", "ETRN", "TURN", "ATRN", "XCLIENT"};
  // Returns the table's own spelling, so "ehlo" from the client is logged as "EHLO".
  for (const std::string_view known : kVerbs)
    if (EqualsIgnoreCase(verb, known)) return known;
  return "unknown";
}

void TSmtpTrace::Replied(std::string_view verb, std::string_view reply) {
  // Refusals 1 to 20 are written; the 21st raises FRefusals to 21 and writes only the "not logged"
  // line; from the 22nd on, this early return skips them.
  if (!IsRefusal(reply) || FRefusals > kMaxRefusals) return;
  if (++FRefusals > kMaxRefusals) {
    WriteUnitLog(FUnit, "smtp: refused client=" + FClient + " further refusals of this "
                        "session are not logged");
    return;
  }
  WriteUnitLog(FUnit, "smtp: refused client=" + FClient + " command=" + std::string(verb) +
                          " reply=" + Quoted(reply));
}

void TSmtpTrace::Transaction(const TSmtpTransactionTrace& t) {
  // An empty FileName means no file was left, so both txn and file show "-".
  const bool kept = !t.FileName.empty();
  WriteUnitLog(FUnit, "smtp: txn=" + (kept ? MailTransactionId(t.FileName) : "-") +
                          " client=" + FClient + " from=<" + ClipForLog(t.Sender) + ">" +
                          " rcpts=" + std::to_string(t.Recipients) +
                          " size=" + std::to_string(t.Size) +
                          " file=" + (kept ? t.FileName : "-") + " reply=" + Quoted(t.Reply));
}

}  // namespace zev
