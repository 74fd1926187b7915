// Daemon: runs one of the real programs as a child process for an integration
// test, with the test's $ZEV_HOME in its environment. Unless the test sets
// ZEV_SERVICE_MANAGER, the child gets "none", so an attendant under test never acts
// on the host's own services. The destructor kills a child that is still running,
// so a failing test leaves nothing behind.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zev::test {

class Daemon {
 public:
  // program: a file name in build/bin ("zevdist").
  explicit Daemon(const std::string& program, std::vector<std::string> args = {});
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  void Signal(int sig);
  // The exit code once the child has ended, or nullopt when it is still running
  // after the timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Standard error and output of the child so far (merged, from a file).
  std::string Output() const;

 private:
  pid_t FPid = -1;
  std::string FOutputPath;
};

// Polls cond every 20 ms until it holds or the timeout passes.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout);

// Runs a program of build/bin to its end; returns its exit code, output in *output.
int RunTool(const std::string& program, const std::vector<std::string>& args,
            std::string* output = nullptr);

// Sets a value below HKLM\SOFTWARE\ZU-Dudazida\<key> with zevreg (type "REG_SZ",
// "REG_DWORD", ...); a failure carries zevreg's output. Use with ASSERT_TRUE.
::testing::AssertionResult SetSetting(const std::string& key, const std::string& name,
                                      const std::string& type, const std::string& data);

// Starts argv (argv[0] looked up on PATH) with /dev/null as input and its output
// and errors in outputPath; throws std::runtime_error naming the program when it
// cannot be started.
pid_t SpawnLogged(const std::vector<std::string>& argv, const std::string& outputPath);

}  // namespace zev::test
