// MailFilter: the checks a decoded mail must pass before it becomes job files -
// the spam filter rules (two passes: on the raw mail, then on the prepared body),
// the sender checks, and the deny, allow and filter-address rules of the SMTP
// rules file.
//
// Service thread only (reads the rule tables and settings); logs through the
// service log.
#pragma once

#include <cstdint>
#include <string>

#include "zevdist/decoder/zevMIME.h"

namespace zev {

// Conversion results. The numbers are part of the log lines and events the
// worker writes for them.
enum class TConvertResult : int {
  Ok = 0,
  FileNotFound = 2,
  Error = 3,
  DeleteByRule = 6,  // handled like SpamDelete
  SpamDelete = 7,
  SpamMove = 8,
  SetSender = 9,
  LogOnly = 10,
  InvalidFrom = 11,
  InvalidSender = 12,
  Denied = 13,
  // The job files could not be written because the file system is full or
  // read-only; the mail file stays where it is.
  StorageRefused = 98,
  SetupError = 99,
};

inline std::string ToString(TConvertResult r) { return std::to_string(static_cast<int>(r)); }

struct TConvertContext;
struct TSmtpRules;

struct TFilterHit {
  int32_t Action = 0;   // 1 to 4 when a rule decided, else 0
  size_t Rule = 0;      // its number, counted from 1
};

// First pass: rule types 0, 1, 2, 5, 6, 7, 8 on recipients, header text and body.
TFilterHit FirstFilterPass(const TSmtpRules& rules, const TMailHandler& mail);
// Second pass: rule types 3 and 4 on the prepared body.
TFilterHit SecondFilterPass(const TSmtpRules& rules, const std::string& preparedBody);
// The result code of an action (7, 8, 9, 10), 0 for none.
TConvertResult ActionResult(int32_t action);

// Sender checks and the deny, allow and filter-address rules, in that order.
// Clears valid and returns the result code when the mail is refused; replaces
// filtered recipients in mail.sTo.
TConvertResult CheckSenderRules(const TConvertContext& context, TMailHandler& mail,
                                bool& valid);

}  // namespace zev
