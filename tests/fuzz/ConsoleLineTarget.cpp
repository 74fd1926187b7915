// The console's input: a received line edited as a terminal would, then split into
// parameters. What must hold: the edited line has no TAB, backspace or trailing
// line end, so editing it again changes nothing; and parameters written back as
// quoted words split into the same parameters.
#include <string>

#include "FuzzTargets.h"
#include "common/TcpCmdParse.h"

namespace zev::fuzz {
namespace {

std::string Quoted(const std::string& param) {
  std::string out = "\"";
  for (char c : param) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

void FuzzConsoleLine(std::string_view input) {
  const std::string line = EditReceivedLine(input);
  Expect(line.find_first_of("\t\b") == std::string::npos, "TAB or backspace after editing");
  Expect(line.empty() || (line.back() != '\r' && line.back() != '\n'), "line end after editing");
  Expect(EditReceivedLine(line) == line, "editing an edited line changed it");

  TConsoleParams params;
  const int32_t count = SplitConsoleParams(line, params);
  Expect(count >= 0 && count <= kMaxConsoleParams, "parameter count out of range");
  std::string rejoined;
  for (int32_t i = 0; i < kMaxConsoleParams; ++i) {
    if (i >= count) {
      Expect(params[static_cast<size_t>(i)].empty(), "parameter beyond the count");
      continue;
    }
    if (i > 0) rejoined += ' ';
    rejoined += Quoted(params[static_cast<size_t>(i)]);
  }
  TConsoleParams again;
  Expect(SplitConsoleParams(rejoined, again) == count && again == params,
         "quoted parameters split differently: " + rejoined);
}

}  // namespace zev::fuzz
