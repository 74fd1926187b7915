/*
 * Opens a blocking IPv4 TCP connection from a chosen local address to a loopback port and, unless
 * Read is false, appends everything the peer sends to a shared string on a reader thread. The
 * destructor shuts the socket down so that thread's recv returns, joins it, then closes it. The
 * query methods and Take lock the same mutex the reader appends under.
 */
#include "support/LineClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zev::test {
namespace {

// Fills an IPv4 address from dotted text and a host-order port; port 0 lets bind pick an ephemeral
// port.
sockaddr_in LoopbackAddress(const std::string& text, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, text.c_str(), &a.sin_addr) != 1)
    throw std::runtime_error("not an IPv4 address: " + text);
  return a;
}

// Builds the message before close, since close may overwrite errno, and closes fd so a failing
// constructor leaves no open socket.
void Check(bool ok, const char* what, int fd) {
  if (ok) return;
  const std::string msg = std::string(what) + ": " + std::strerror(errno);
  ::close(fd);
  throw std::runtime_error(msg);
}

}  // namespace

LineClient::LineClient(uint16_t port, const LineClientOptions& options) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  if (options.ReceiveBuffer > 0)
    Check(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.ReceiveBuffer,
                       sizeof options.ReceiveBuffer) == 0,
          "SO_RCVBUF", fd);
  const sockaddr_in local = LoopbackAddress(options.LocalAddr, 0);
  Check(::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0, "bind", fd);
  const sockaddr_in server = LoopbackAddress("127.0.0.1", port);
  Check(::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0, "connect",
        fd);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  Check(::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0, "getsockname", fd);
  // FFd is set only after every check has passed, so a throw never leaves it holding a closed
  // descriptor.
  FFd = fd;
  FLocalPort = ntohs(bound.sin_port);
  if (options.Read) FReader = std::thread([this] { ReadLoop(); });
}

LineClient::~LineClient() {
  ::shutdown(FFd, SHUT_RDWR);  // wakes the reader
  if (FReader.joinable()) FReader.join();
  ::close(FFd);
}

void LineClient::ReadLoop() {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the peer's orderly close and a negative result any other error; both end the loop
    // and set FClosed.
    if (n <= 0) break;
    std::lock_guard lock(FMutex);
    FReceived.append(buf, static_cast<size_t>(n));
  }
  FClosed.store(true);
}

bool LineClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a send to a closed peer into a failure instead of SIGPIPE; after a
    // partial send the loop sends the rest.
    const ssize_t n = ::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string LineClient::Received() const {
  std::lock_guard lock(FMutex);
  return FReceived;
}

std::string LineClient::Take() {
  std::lock_guard lock(FMutex);
  std::string out;
  out.swap(FReceived);
  return out;
}

bool LineClient::EndsWith(std::string_view text) const {
  std::lock_guard lock(FMutex);
  return std::string_view(FReceived).ends_with(text);
}

bool LineClient::Contains(std::string_view text) const {
  std::lock_guard lock(FMutex);
  return FReceived.find(text) != std::string::npos;
}

}  // namespace zev::test
