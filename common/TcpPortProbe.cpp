// TcpPortOpen and its steps (TcpPortProbe.h).
#include "common/TcpPortProbe.h"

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

// Waits for writability, which marks the end of a non-blocking connect: a poll timeout gives
// Silent, and a poll error gives Refused.
TPortAnswer WaitConnected(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLOUT, 0};
  int ready;
  do {
    // After each EINTR the poll starts again with the whole limit.
    ready = ::poll(&p, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return TPortAnswer::Silent;
  if (ready < 0) return TPortAnswer::Refused;
  int error = 0;
  socklen_t length = sizeof error;
  // A refused connect also makes the socket writable, so only a zero SO_ERROR counts as success.
  const bool connected =
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  return connected ? TPortAnswer::Accepted : TPortAnswer::Refused;
}

}  // namespace

TPortAnswer TryTcpConnect(int port, const std::string& address, std::chrono::milliseconds limit) {
  // Refused rather than Silent, so JudgePortAnswers gives up at once without a second attempt.
  if (port <= 0 || port > 65535) return TPortAnswer::Refused;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) return TPortAnswer::Refused;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return TPortAnswer::Refused;
  TPortAnswer answer = TPortAnswer::Refused;
  // A non-blocking connect may finish at once; EINPROGRESS means it is pending, and any other
  // errno leaves Refused.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
    answer = TPortAnswer::Accepted;
  else if (errno == EINPROGRESS)
    answer = WaitConnected(fd, limit);
  if (answer == TPortAnswer::Accepted) ::shutdown(fd, SHUT_RDWR);  // no half-open connection
  ::close(fd);
  return answer;
}

bool JudgePortAnswers(const std::function<TPortAnswer()>& attempt) {
  TPortAnswer answer = attempt();
  // Only a Silent first answer gets one more attempt, and that answer stands: Silent then Accepted
  // gives true, and Silent twice gives false.
  if (answer == TPortAnswer::Silent) answer = attempt();
  return answer == TPortAnswer::Accepted;
}

bool TcpPortOpen(int port, const std::string& address) {
  return JudgePortAnswers([&] { return TryTcpConnect(port, address, kConnectLimit); });
}

}  // namespace zev
