/*
 * Prompts for and reports the outcome of zevreg commands. AskYesNo asks on a stream until it gets
 * a yes or a no. Confirmed puts the force flag ahead of TCommandIo's Confirm callback and explains
 * every refusal on Out or Err. The three Report functions print a fixed closing line and return
 * the exit code that goes with it: 0 when done, 1 otherwise.
 */
#include "tools/zevreg/RegCommandIo.h"

#include <istream>
#include <ostream>

#include "platform/Ascii.h"

namespace zev {

bool AskYesNo(const std::string& question, std::istream& in, std::ostream& out) {
  std::string answer;
  for (;;) {
    out << question << " " << std::flush;
    // At the end of input a newline is written so the next output starts on its own line, and the
    // answer counts as no.
    if (!std::getline(in, answer)) {
      out << "\n";
      return false;
    }
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
    if (EqualsIgnoreCase(answer, "y") || EqualsIgnoreCase(answer, "yes")) return true;
    if (EqualsIgnoreCase(answer, "n") || EqualsIgnoreCase(answer, "no")) return false;
  }
}

bool Confirmed(TCommandIo& io, bool force, const std::string& question,
               const std::string& forceOption) {
  if (force) return true;
  // An empty Confirm is treated like a stdin that is not a terminal: nothing is done, and the
  // message names the force option.
  const std::optional<bool> answer = io.Confirm ? io.Confirm(question) : std::nullopt;
  if (!answer) {
    io.Err << "zevreg: not done: \"" << question << "\" needs an answer, but stdin is not "
           << "a terminal; add " << forceOption << " to go ahead without asking.\n";
    return false;
  }
  if (!*answer) io.Out << "The operation was canceled by the user.\n";
  return *answer;
}

int ReportDone(TCommandIo& io) {
  io.Out << "The operation completed successfully.\n";
  return 0;
}

int ReportNotFound(TCommandIo& io) {
  io.Err << "ERROR: The system was unable to find the specified registry key or value.\n";
  return 1;
}

int ReportError(TCommandIo& io, const Status& status) {
  io.Err << "zevreg: " << status.message() << "\n";
  return 1;
}

}  // namespace zev
