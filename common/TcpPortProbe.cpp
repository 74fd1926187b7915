// TcpPortOpen: whether a TCP service answers on a port - the attendant's probe of
// the services it supervises. Declared in ksHttpFunctions.h with the other
// requests the daemons make.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/ksHttpFunctions.h"

namespace zev {
namespace {

// A local service that does not accept within this time is as good as down. The
// system's own limit for an unanswered connect is minutes, which would hold the
// attendant's pass (and every other check) for as long.
constexpr int kConnectTimeoutMs = 2000;

bool WaitConnected(int fd) {
  pollfd p{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, kConnectTimeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace

bool TcpPortOpen(int port, const std::string& address) {
  if (port <= 0 || port > 65535) return false;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool open = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
  if (!open && errno == EINPROGRESS) open = WaitConnected(fd);
  if (open) ::shutdown(fd, SHUT_RDWR);  // leave no half-open connection behind
  ::close(fd);
  return open;
}

}  // namespace zev
