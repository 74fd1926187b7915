// PrivatePostfix: a Postfix instance of one test's own, the MTA in front of the
// gateway. Its configuration, queue and data directories, its log file and any
// program it runs lie in a temporary directory of its own; its SMTP server listens
// on 127.0.0.1 on a port of its own; it is started with `postfix -c` on that
// configuration and stopped (and its directory removed) when the object goes, also
// after a failed test. The machine's own instance, if any, is never touched.
//
// Postfix's master runs as root and hands its daemons to the postfix user, so the
// instance needs root and an installed postfix: Unavailable() says why it cannot
// run here, for a GTEST_SKIP. The base configuration delivers nothing locally
// (mydestination empty), relays for 127.0.0.0/8 only, and logs to Dir()/maillog.
//
// Threads: the test's thread. Construction throws std::runtime_error with Postfix's
// output and log when the instance cannot be started.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/Process.h"

namespace zev::test {

class PrivatePostfix {
 public:
  struct Settings {
    std::string MainCf;    // lines added to main.cf; "$config_directory" names Dir()/etc
    std::string MasterCf;  // services added to master.cf
    // Files written into Dir()/etc before the start (a transport map), by name.
    std::map<std::string, std::string> Files;
  };

  // Writes the configuration into dir (made by MakeDir, so that the caller can
  // name it in its settings) and starts the instance.
  PrivatePostfix(const std::string& dir, const Settings& settings);
  // Stops the instance and removes its directory.
  ~PrivatePostfix();
  PrivatePostfix(const PrivatePostfix&) = delete;
  PrivatePostfix& operator=(const PrivatePostfix&) = delete;

  // "" when an instance can run here, else why not (not installed, not root, ...).
  static std::string Unavailable();
  // A new temporary directory for an instance, readable by the postfix user and
  // by the users of the programs it runs.
  static std::string MakeDir();

  const std::string& Dir() const { return FDir; }
  std::string ConfigDir() const { return FDir + "/etc"; }
  // Its SMTP server on 127.0.0.1.
  uint16_t Port() const { return FPort; }
  // postqueue -f: every queued mail is tried again at once, also for destinations
  // Postfix has found dead.
  ProcessResult Flush() const;
  // Its log so far.
  std::string Log() const;
  // Waits (up to timeout) until the log holds text; false when it did not.
  bool WaitForLog(const std::string& text, int timeoutMs = 10000) const;

 private:
  void Start(const Settings& settings);
  void Stop() noexcept;

  std::string FDir;
  uint16_t FPort = 0;
  bool FStarted = false;
};

}  // namespace zev::test
