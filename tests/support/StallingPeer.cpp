/*
 * Runs a loopback TCP server on its own thread that accepts clients and then stalls them in the
 * way chosen by Mode. The constructor binds to a port the kernel picks and starts Serve. The
 * destructor stops Serve by writing a byte to the FWake pipe and then joins it. Serve polls the
 * wake pipe, the listening socket and every client together, and appends client bytes to each
 * TConnection's In. It answers only the first EHLO/HELO line or the end of an HTTP request head.
 * In trickle mode the poll timeout is the nearest NextByte.
 */
#include "support/StallingPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zev::test {
namespace {

using Clock = std::chrono::steady_clock;

// A trickled answer announces far more than any test waits for.
constexpr const char* kTrickleHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n";

struct TConnection {
  int Fd = -1;
  std::string In;
  bool Answered = false;         // SMTP: EHLO answered; HTTP: head sent
  Clock::time_point NextByte{};  // HTTP: when the next body byte goes
};

// Stops at the first failed or zero send without reporting it.
void SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Looks only at the first four bytes of the buffer, ignoring case. A buffer shorter than four
// bytes never matches, and neither does a later line that starts with EHLO.
bool StartsEhlo(const std::string& in) {
  std::string word = in.substr(0, 4);
  for (char& c : word) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return word == "EHLO" || word == "HELO";
}

}  // namespace

StallingPeer::StallingPeer(Mode mode, std::chrono::milliseconds interval)
    : FMode(mode), FInterval(interval) {
  FListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // addr is zeroed, so its port is 0; the kernel then picks a free port, which getsockname reads
  // back into addr.
  if (FListenFd < 0 || bind(FListenFd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      getsockname(FListenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      listen(FListenFd, 16) != 0 || pipe2(FWake, O_CLOEXEC) != 0) {
    if (FListenFd >= 0) close(FListenFd);
    throw std::runtime_error("cannot set up the stalling peer");
  }
  FPort = ntohs(addr.sin_port);
  FThread = std::thread([this] { Serve(); });
}

StallingPeer::~StallingPeer() {
  const char stop = 'x';
  (void)!write(FWake[1], &stop, 1);
  FThread.join();
  close(FListenFd);
  close(FWake[0]);
  close(FWake[1]);
}

std::string StallingPeer::Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/"; }

void StallingPeer::Serve() {
  std::vector<TConnection> conns;
  for (;;) {
    // Slot 0 is the wake pipe and slot 1 the listening socket; connection i sits at slot i + 2.
    std::vector<pollfd> fds = {{FWake[0], POLLIN, 0}, {FListenFd, POLLIN, 0}};
    int timeout = -1;
    const auto now = Clock::now();
    for (const TConnection& c : conns) {
      fds.push_back({c.Fd, POLLIN, 0});
      if (FMode == Mode::HttpTrickle && c.Answered) {
        // Rounded up so poll does not wake just before NextByte; with 250.2 ms left the timeout is
        // 251 ms. With no answered trickle connection the timeout stays -1, and poll blocks until
        // a socket or the pipe is ready.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(c.NextByte - now).count();
        const int ms = static_cast<int>(std::max<long long>(0, wait));
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
      }
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) {
      const int fd = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        ++FConnections;
        // The greeting goes out right at accept, before any client byte is read.
        if (FMode == Mode::SmtpAfterEhlo) SendAll(fd, "220 stall.test ESMTP\r\n");
        TConnection conn;
        conn.Fd = fd;
        conns.push_back(std::move(conn));
      }
    }
    for (size_t i = 0; i < conns.size(); ++i) {
      TConnection& c = conns[i];
      // A connection accepted in this round was not polled yet: fds has no entry for it.
      if (i + 2 < fds.size() && fds[i + 2].revents != 0) {
        char buf[4096];
        const ssize_t n = recv(c.Fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          c.In.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          close(c.Fd);  // the client went away
          c.Fd = -1;
          continue;
        }
      }
      if (FMode == Mode::SmtpAfterEhlo && !c.Answered && c.In.find("\r\n") != std::string::npos &&
          StartsEhlo(c.In)) {
        SendAll(c.Fd, "250 stall.test\r\n");
        c.Answered = true;
      }
      if (FMode == Mode::HttpTrickle && !c.Answered && c.In.find("\r\n\r\n") != std::string::npos) {
        SendAll(c.Fd, kTrickleHead);
        c.Answered = true;
        c.NextByte = Clock::now() + FInterval;
      }
      // Checked every round, whether poll timed out or not, so each overdue connection gets at
      // most one space per round.
      if (FMode == Mode::HttpTrickle && c.Answered && Clock::now() >= c.NextByte) {
        SendAll(c.Fd, " ");
        c.NextByte = Clock::now() + FInterval;
      }
    }
    // Connections closed in this round are dropped only now, after the loop over indices that
    // match fds.
    std::erase_if(conns, [](const TConnection& c) { return c.Fd < 0; });
  }
  for (const TConnection& c : conns) close(c.Fd);
}

}  // namespace zev::test
