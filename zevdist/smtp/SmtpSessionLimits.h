// SmtpSessionLimits: how much a session may do without moving mail. A client that
// sends nothing useful never falls silent long enough for the idle timeout, so two
// counts bound it, both started anew whenever a message is stored:
//
//   commands that move no mail - HELO, EHLO, RSET, NOOP, VRFY and unknown verbs,
//   whatever their reply: past 100 the session is closed;
//   errors - a refused MAIL, RCPT or DATA and a command line over the length limit:
//   beyond the soft limit (10) each further error reply is held back a little
//   longer (one delay step more each time), and the hard limit (20) closes the
//   session, as mail servers treat clients that only fail.
//
// Each command counts toward one of them only. Recipients past the transaction's
// limit (452) are expected of a client with a long list, which sends the rest in
// another transaction, so as many again are not counted as errors.
// Threads: one object per session, on its thread. Failure: none.
#pragma once

#include <chrono>

namespace zev {

class TSmtpSessionLimits {
 public:
  using Duration = std::chrono::steady_clock::duration;

  static constexpr int kMaxJunkCommands = 100;
  static constexpr int kSoftErrors = 10;
  static constexpr int kHardErrors = 20;

  explicit TSmtpSessionLimits(Duration errorDelayStep) : FDelayStep(errorDelayStep) {}

  // One more command that moves no mail; true when it is one too many.
  bool JunkOverLimit() { return ++FJunk > kMaxJunkCommands; }
  // One more error; returns how long its reply is held back.
  Duration Error() {
    ++FErrors;
    return FErrors > kSoftErrors && FErrors < kHardErrors ? (FErrors - kSoftErrors) * FDelayStep
                                                          : Duration::zero();
  }
  // The error just counted was the last one allowed: the session ends after it.
  bool ErrorsExhausted() const { return FErrors >= kHardErrors; }
  // A message was stored: the client moves mail, and both counts start anew.
  void Stored() {
    FJunk = 0;
    FErrors = 0;
  }

 private:
  Duration FDelayStep;
  int FJunk = 0;
  int FErrors = 0;
};

}  // namespace zev
