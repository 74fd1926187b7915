// The attendant's queue state file of a job file taken up again, holding any bytes.
// What must hold: the take-up either leaves the state file as it was and lets the
// job go back, or rewrites it as one line with one number, and then lets the job go
// back only while that number is at most 5 (six returns, then the invalid directory).
#include <charconv>

#include "FuzzTargets.h"
#include "common/zevGlobalConfig.h"
#include "zevsa/WorkQueues.h"

namespace zev::fuzz {

void FuzzQueueState(std::string_view input) {
  static const std::string queue = ScratchSubdir("queue");
  const std::string job = queue + "/OUT-1234.txt", state = queue + "/OUT-1234.q";
  WriteBytes(job, "job");
  WriteBytes(state, input);
  TWorkQueues queues;
  const TReturnDecision decision = queues.DecideReturn(*DefaultGlobalConfig(), job);
  Expect(decision != TReturnDecision::Stay, "a state file that could be written kept the job");
  const bool allowed = decision == TReturnDecision::Monitor;
  const std::string after = ReadBytes(state);
  if (after == input) {
    Expect(allowed, "a state file left as it was stopped the return");
    return;
  }
  const size_t end = after.find("\r\n");
  Expect(end != std::string::npos && end + 2 == after.size(),
         "state file rewritten as other than one line: " + after);
  int64_t number = 0;
  const auto [at, error] = std::from_chars(after.data(), after.data() + end, number);
  Expect(error == std::errc() && at == after.data() + end,
         "state file rewritten without a number: " + after);
  Expect(allowed == (number <= 5), "return allowed at state " + std::to_string(number));
}

}  // namespace zev::fuzz
