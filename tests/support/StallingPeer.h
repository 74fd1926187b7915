// StallingPeer: a server on loopback that takes connections and then holds its
// client up - the outside party that costs a daemon's loop its time: a smart host
// that never greets or goes quiet after EHLO, an HTTP server that trickles its
// answer a byte at a time. Raw sockets on a thread of its own, so the client under
// test meets a real TCP peer.
//
// Threads: the peer serves on its own thread; the calls may come from any thread.
// Construction throws std::runtime_error when no socket can be set up. The
// destructor closes every connection at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace zev::test {

class StallingPeer {
 public:
  enum class Mode {
    Silent,         // accepts and never writes a byte
    SmtpAfterEhlo,  // greets with 220, answers EHLO or HELO with 250, then nothing more
    HttpTrickle,    // reads the request, sends a head that announces a long body, then
                    // one byte of it every Interval
  };

  explicit StallingPeer(Mode mode,
                        std::chrono::milliseconds interval = std::chrono::milliseconds(300));
  ~StallingPeer();
  StallingPeer(const StallingPeer&) = delete;
  StallingPeer& operator=(const StallingPeer&) = delete;

  uint16_t Port() const { return FPort; }
  // "http://127.0.0.1:<port>/"
  std::string Url() const;
  // Connections accepted so far.
  int Connections() const { return FConnections.load(); }

 private:
  void Serve();

  Mode FMode;
  std::chrono::milliseconds FInterval;
  int FListenFd = -1;
  int FWake[2] = {-1, -1};
  uint16_t FPort = 0;
  std::atomic<int> FConnections{0};
  std::thread FThread;
};

}  // namespace zev::test
