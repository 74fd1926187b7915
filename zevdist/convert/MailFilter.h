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

// Conversion results the checks decide.
enum ConvertResult : int {
  kConvertOk = 0,
  kConvertFileNotFound = 2,
  kConvertError = 3,
  kConvertSpamDelete = 7,
  kConvertSpamMove = 8,
  kConvertSetSender = 9,
  kConvertLogOnly = 10,
  kConvertInvalidFrom = 11,
  kConvertInvalidSender = 12,
  kConvertDenied = 13,
  kConvertSetupError = 99,
};

struct TFilterHit {
  int32_t Action = 0;   // 1 to 4 when a rule decided, else 0
  size_t Rule = 0;      // its number, counted from 1
};

// First pass: rule types 0, 1, 2, 5, 6, 7, 8 on recipients, header text and body.
TFilterHit FirstFilterPass(const TMailHandler& mail);
// Second pass: rule types 3 and 4 on the prepared body.
TFilterHit SecondFilterPass(const std::string& preparedBody);
// The result code of an action (7, 8, 9, 10), 0 for none.
int ActionResult(int32_t action);

// Sender checks and the deny, allow and filter-address rules, in that order.
// Clears valid and returns the result code when the mail is refused; replaces
// filtered recipients in mail.sTo.
int CheckSenderRules(TMailHandler& mail, bool& valid);

}  // namespace zev
