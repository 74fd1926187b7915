/*
 * Serves HTTP/1.1 on a loopback port: the constructor binds and listens, and a thread runs Serve,
 * which accepts one connection at a time and passes it to Handle. Handle reads one request,
 * records its head and body under FMutex, takes a copy of the current reply and answers, stalls
 * mid-body or stays silent as that reply says. The destructor writes a byte to the FWake pipe to
 * end Serve's poll, joins the thread and only then closes the connections kept in FHeld, which the
 * server thread fills without the lock. RefusedPort binds a port and never listens on it.
 */
#include "support/HttpStub.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace zev::test {
namespace {

// Every wait of the stub on a client is bounded, so a broken test cannot hang it.
constexpr int kClientWaitMs = 5000;

// A TCP socket bound to an ephemeral loopback port; its port in *port.
int BindLoopback(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zeroed port in addr lets the kernel choose one; getsockname reads back which.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("bind on loopback failed");
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// The value of a Content-Length line of the head (any letter case); 0 when none.
size_t ContentLength(const std::string& head) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = lower.find("\r\ncontent-length:");
  // 17 is the length of "\r\ncontent-length:"; the value is parsed from the original head at the
  // same offset, since lowering letters keeps every position, and strtoul skips the blank after
  // the colon.
  return at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 17, nullptr, 10);
}

// Reads the request head up to its blank line, then the body its Content-Length
// announces. The head is "" when none came in time.
void ReadRequest(int fd, std::string& head, std::string& body) {
  std::string in;
  char buf[4096];
  size_t end = std::string::npos;
  // Reading goes on until the blank line is found and then until the body is complete: with the
  // blank line at 40 and a Content-Length of 10, 40 + 4 + 10 = 54 bytes are needed. While end is
  // unknown the || stops before substr is called with npos.
  while (end == std::string::npos || in.size() < end + 4 + ContentLength(in.substr(0, end + 2))) {
    pollfd p{fd, POLLIN, 0};
    // A timeout or a poll error ends reading; a head never completed leaves head empty.
    if (poll(&p, 1, kClientWaitMs) <= 0) break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
    if (end == std::string::npos) end = in.find("\r\n\r\n");
  }
  if (end == std::string::npos) return;
  head = in.substr(0, end + 2);
  // The body may be shorter than announced when the client stopped or the wait ran out.
  body = in.substr(end + 4);
}

// Sends all bytes; stops quietly when the client has gone.
void SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process.
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::string ResponseHead(int status, size_t length) {
  return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(length) +
         "\r\nConnection: close\r\n\r\n";
}

}  // namespace

HttpStub::HttpStub() : HttpStub(Reply{}) {}

HttpStub::HttpStub(Reply reply) : FReply(std::move(reply)) {
  FListenFd = BindLoopback(&FPort);
  if (listen(FListenFd, 16) != 0 || pipe2(FWake, O_CLOEXEC) != 0) {
    close(FListenFd);
    throw std::runtime_error("listen failed");
  }
  FThread = std::thread([this] { Serve(); });
}

HttpStub::~HttpStub() {
  const char stop = 'x';
  (void)!write(FWake[1], &stop, 1);
  // Joined before FHeld is closed, because the server thread appends to it without the mutex.
  FThread.join();
  for (int fd : FHeld) close(fd);
  close(FListenFd);
  close(FWake[0]);
  close(FWake[1]);
}

std::string HttpStub::HostPort() const { return "127.0.0.1:" + std::to_string(FPort); }

std::string HttpStub::Url(std::string_view path) const {
  return "http://" + HostPort() + std::string(path);
}

void HttpStub::SetReply(Reply reply) {
  std::lock_guard lock(FMutex);
  FReply = std::move(reply);
}

std::vector<std::string> HttpStub::Bodies() const {
  std::lock_guard lock(FMutex);
  return FBodies;
}

std::vector<std::string> HttpStub::Requests() const {
  std::lock_guard lock(FMutex);
  return FRequests;
}

void HttpStub::Serve() {
  for (;;) {
    pollfd p[2] = {{FListenFd, POLLIN, 0}, {FWake[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before accepting, so a stop wins over a pending connection.
    if (p[1].revents != 0) return;
    const int fd = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    // Handle runs on this thread, so a slow client holds up the next accept by up to kClientWaitMs
    // per wait.
    if (fd >= 0) Handle(fd);
  }
}

void HttpStub::Handle(int fd) {
  // The send timeout keeps a client that never reads from blocking the thread.
  timeval sendLimit{kClientWaitMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
  std::string head, body;
  ReadRequest(fd, head, body);
  Reply reply;
  {
    std::lock_guard lock(FMutex);
    // A request that never arrived in full is not recorded but still gets the reply.
    if (!head.empty()) {
      FRequests.push_back(head);
      FBodies.push_back(body);
    }
    // Copied under the lock, so a SetReply from another thread cannot change a reply halfway
    // through sending it.
    reply = FReply;
  }
  switch (reply.How) {
    case Mode::Answer:
      SendAll(fd, ResponseHead(reply.Status, reply.Body.size()) + reply.Body);
      shutdown(fd, SHUT_WR);
      close(fd);
      return;
    case Mode::StallInBody:
      SendAll(fd, ResponseHead(reply.Status, reply.Body.size()) +
                      reply.Body.substr(0, reply.Body.size() / 2));
      break;
    case Mode::Silent:
      break;
  }
  // Kept open so that the client never sees the connection end; the destructor closes it.
  FHeld.push_back(fd);
}

// The socket stays bound for the object's lifetime, so no other socket can take the port.
RefusedPort::RefusedPort() { FFd = BindLoopback(&FPort); }

RefusedPort::~RefusedPort() { close(FFd); }

}  // namespace zev::test
