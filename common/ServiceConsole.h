// ServiceConsole: the service thread's event context and the console daemon that
// runs on it. The worker loop polls the context between rounds and waits on it
// while idle, so console peers are served without a thread of their own.
//
// Threads: the service thread only (the log may hand lines over from elsewhere;
// the daemon posts those to its context itself).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <asio/io_context.hpp>

namespace zev {

class TTcpDaemon;

struct TConsoleSettings {
  std::string Banner;
  std::string Port;
  std::string AllowedRemIP;
  int32_t MaxRemLogLines = 100;
};

class TServiceLog;

class TServiceConsole {
 public:
  // log: the log whose lines the console echoes.
  explicit TServiceConsole(TServiceLog& log);
  ~TServiceConsole();

  // Creates the daemon, hands it to the log and starts it. A daemon that cannot
  // listen stays created (and is removed by Stop); the error is rethrown.
  void Start(const TConsoleSettings& settings);
  // Clears the log's reference and destroys the daemon. Safe when none exists.
  void Stop();

  // Runs the handlers that are ready, without waiting.
  void Poll();
  // Waits until one handler has run or the timeout passed.
  void RunOneFor(std::chrono::milliseconds timeout);
  asio::io_context& Context() { return FContext; }

 private:
  TServiceLog& FLog;
  asio::io_context FContext;
  std::unique_ptr<TTcpDaemon> FDaemon;
};

}  // namespace zev
