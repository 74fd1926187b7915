#include "support/UnixSocketPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace zev::test {
namespace {

constexpr auto kTick = std::chrono::milliseconds(100);

// Reads what the client sends within a short moment: the request of an HTTP
// client comes in one go, and nothing depends on reading all of it.
void ReadRequest(int fd) {
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 200) > 0) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0 || std::string_view(buf, static_cast<size_t>(n)).find("</methodCall>") !=
                      std::string_view::npos)
      return;
  }
}

}  // namespace

UnixSocketPeer::UnixSocketPeer(std::string path, Mode mode, std::string answer)
    : FPath(std::move(path)), FMode(mode), FAnswer(std::move(answer)) {
  sockaddr_un addr{};
  if (FPath.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, FPath.c_str(), FPath.size() + 1);
  FListenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  unlink(FPath.c_str());
  if (FListenFd < 0 || bind(FListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(FListenFd, 16) != 0) {
    if (FListenFd >= 0) close(FListenFd);
    throw std::runtime_error("cannot listen on " + FPath + ": " + std::strerror(errno));
  }
  FAcceptor = std::thread([this] { Accept(); });
}

UnixSocketPeer::~UnixSocketPeer() {
  FStop = true;
  FAcceptor.join();
  for (std::thread& t : FServers) t.join();
  close(FListenFd);
  unlink(FPath.c_str());
}

void UnixSocketPeer::Accept() {
  pollfd p{FListenFd, POLLIN, 0};
  while (!FStop) {
    if (poll(&p, 1, static_cast<int>(kTick.count())) <= 0) continue;
    const int fd = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++FConnections;
    // Sends give up now and then, so a client that stops reading cannot hold the
    // server past the peer's end.
    const timeval timeout{0, 100 * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::lock_guard<std::mutex> lock(FLock);
    FServers.emplace_back([this, fd] { Serve(fd); });
  }
}

void UnixSocketPeer::Serve(int fd) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";
  switch (FMode) {
    case Mode::Silent:
      while (!FStop) std::this_thread::sleep_for(kTick);
      break;
    case Mode::Trickle:
      ReadRequest(fd);
      if (SendAll(fd, head + "Content-Length: 100000\r\n\r\n"))
        while (SendAll(fd, "x")) std::this_thread::sleep_for(kTick);
      break;
    case Mode::Flood: {
      ReadRequest(fd);
      const std::string chunk(64 * 1024, 'x');
      if (SendAll(fd, head + "\r\n"))
        while (SendAll(fd, chunk)) {
        }
      break;
    }
    case Mode::Answer:
      ReadRequest(fd);
      SendAll(fd, FAnswer);
      break;
  }
  close(fd);
}

bool UnixSocketPeer::SendAll(int fd, const std::string& data) {
  for (size_t sent = 0; sent < data.size();) {
    if (FStop) return false;
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace zev::test
