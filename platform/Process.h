// Process: starts another program with an argument vector (never through a shell,
// so no argument is ever interpreted) and waits for it. Any thread.
#pragma once

#include <string>
#include <vector>

namespace zev {

struct ProcessResult {
  bool Started = false;  // false when the program could not be run at all
  int ExitCode = -1;     // exit status, or 128 + signal number
  std::string Output;    // standard output and standard error, merged
};

// Runs argv[0] (searched in PATH) and collects its output.
ProcessResult RunProgram(const std::vector<std::string>& argv);
// True when an executable of that name is found in PATH.
bool ProgramInPath(const std::string& name);

}  // namespace zev
