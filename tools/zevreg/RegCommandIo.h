// RegCommandIo: what a zevreg command talks through: its output and error streams and
// the operator's confirmation before it overwrites or deletes something. The program
// asks on the terminal; tests pass streams and a scripted answer. One thread.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "platform/Status.h"

namespace zev {

// The operator's answer: true yes, false no, nullopt when nobody can be asked
// (stdin is not a terminal).
using TConfirm = std::function<std::optional<bool>(const std::string& question)>;

struct TCommandIo {
  std::ostream& Out;
  std::ostream& Err;
  TConfirm Confirm;  // may be empty: nobody to ask
};

// Writes question to out and reads answers from in until one is yes or no (Y, Yes,
// N, No in any case); the end of input counts as no.
bool AskYesNo(const std::string& question, std::istream& in, std::ostream& out);
// True when the command may go ahead: forced, or confirmed. Otherwise it has told the
// operator why nothing was done (declined, or no terminal to ask: use forceOption).
bool Confirmed(TCommandIo& io, bool force, const std::string& question,
               const std::string& forceOption);

// The messages every command ends with; each returns the exit code that goes with it.
int ReportDone(TCommandIo& io);
int ReportNotFound(TCommandIo& io);
int ReportError(TCommandIo& io, const Status& status);

}  // namespace zev
