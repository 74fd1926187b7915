// UnixSocketPeer: a server on a unix socket that plays a broken peer for the
// clients of local control sockets (the supervisord backend): one that accepts
// and then stays silent, one that trickles a byte now and then without end, one
// that floods without end, or one that answers the given bytes and closes. Each
// connection is served on a thread of its own; the peer counts the connections.
//
// Threads: the calls may come from any thread. Construction throws
// std::runtime_error when the socket cannot be set up; the destructor ends every
// connection and removes the socket file.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zev::test {

class UnixSocketPeer {
 public:
  enum class Mode {
    Silent,   // accepts, reads nothing, answers nothing
    Trickle,  // sends a 200 head, then one byte of its long body every 100 ms
    Flood,    // sends a 200 head without a length, then bytes as fast as they go
    Answer,   // reads the request, sends the bytes given, closes
  };

  UnixSocketPeer(std::string path, Mode mode, std::string answer = {});
  ~UnixSocketPeer();
  UnixSocketPeer(const UnixSocketPeer&) = delete;
  UnixSocketPeer& operator=(const UnixSocketPeer&) = delete;

  int Connections() const { return FConnections; }

 private:
  void Accept();
  void Serve(int fd);
  // Sends all of data; false when the client is gone or the peer is ending.
  bool SendAll(int fd, const std::string& data);

  std::string FPath;
  Mode FMode;
  std::string FAnswer;
  int FListenFd = -1;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  std::mutex FLock;
  std::vector<std::thread> FServers;
  std::thread FAcceptor;
};

}  // namespace zev::test
