// HttpStub: a small HTTP/1.1 server on loopback for the tests of the HTTP client and
// of the units that probe HTTP resources. It serves one connection after another on
// a thread of its own and gives every request the reply set last: a status and a
// body, or a server that stops answering (silent after the request, or in the
// middle of the body). It records the head and the body of each request it reads.
//
// RefusedPort: a loopback port on which every connection is refused, held for the
// object's lifetime.
//
// Threads: the calls may come from any thread. Construction throws
// std::runtime_error when no socket can be set up.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zev::test {

class HttpStub {
 public:
  enum class Mode {
    Answer,       // the status line, Content-Length, the body; then the connection closes
    Silent,       // reads the request and never answers (the connection stays open)
    StallInBody,  // sends the head and half the body, then nothing more
  };
  struct Reply {
    int Status = 200;
    std::string Body;
    Mode How = Mode::Answer;
  };

  HttpStub();  // answers 200 with an empty body
  explicit HttpStub(Reply reply);
  ~HttpStub();
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;

  uint16_t Port() const { return FPort; }
  // "127.0.0.1:<port>"
  std::string HostPort() const;
  // "http://127.0.0.1:<port>" followed by path.
  std::string Url(std::string_view path) const;
  void SetReply(Reply reply);
  // The heads of the requests read so far (request line and header lines, each with
  // its CR LF), oldest first.
  std::vector<std::string> Requests() const;
  // The request bodies (as long as their Content-Length said), in the same order.
  std::vector<std::string> Bodies() const;

 private:
  void Serve();
  void Handle(int fd);

  int FListenFd = -1;
  int FWake[2] = {-1, -1};
  uint16_t FPort = 0;
  mutable std::mutex FMutex;
  Reply FReply;
  std::vector<std::string> FRequests;
  std::vector<std::string> FBodies;
  std::vector<int> FHeld;  // connections left open by Silent and StallInBody
  std::thread FThread;
};

class RefusedPort {
 public:
  RefusedPort();  // bound, never listening: the kernel refuses every connection
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;
  uint16_t Port() const { return FPort; }

 private:
  int FFd = -1;
  uint16_t FPort = 0;
};

}  // namespace zev::test
