// LineClient: a small blocking TCP client on loopback for console tests. It binds
// to a chosen local address (to act as another peer, such as 127.0.0.2), connects,
// sends bytes, and collects what arrives on a reader thread of its own, so a test
// can drive the server's io_context on its thread while the client keeps reading.
// A client made with Read false never reads: it plays the peer that stalls.
//
// Threads: the reader thread only appends to the received text under a lock; all
// members may be called from the test's thread. Construction throws
// std::runtime_error when the socket cannot be made or connected.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zev::test {

struct LineClientOptions {
  std::string LocalAddr = "127.0.0.1";  // bound before connecting
  bool Read = true;                     // false: never reads from the socket
  int ReceiveBuffer = 0;                // SO_RCVBUF set before connecting; 0 keeps the default
};

class LineClient {
 public:
  // Connects to 127.0.0.1:port.
  explicit LineClient(uint16_t port, const LineClientOptions& options = LineClientOptions());
  ~LineClient();
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  // Sends all bytes (blocking); false when the connection failed.
  bool Send(std::string_view bytes);
  // Everything received so far (since the last Take).
  std::string Received() const;
  // Returns and forgets what was received so far.
  std::string Take();
  bool EndsWith(std::string_view text) const;
  bool Contains(std::string_view text) const;
  // True once the reader saw the end of the connection (orderly close or error).
  bool Closed() const { return FClosed.load(); }
  uint16_t LocalPort() const { return FLocalPort; }

 private:
  void ReadLoop();

  int FFd = -1;
  uint16_t FLocalPort = 0;
  mutable std::mutex FMutex;
  std::string FReceived;
  std::atomic<bool> FClosed{false};
  std::thread FReader;
};

}  // namespace zev::test
