// zev-standin: plays one of the gateway's outside services for the supervision
// tests. It writes a trace that keeps growing and answers on a port, the two signs
// of life the attendant watches, and ends cleanly on SIGTERM like a service asked to
// stop. A test freezes it with SIGSTOP (the trace stops growing, connections are no
// longer accepted) and copies it under the executable name of the service it plays,
// since the attendant's killer finds processes by that name.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr auto kTraceInterval = std::chrono::milliseconds(200);

volatile sig_atomic_t GStop = 0;

void OnTerm(int) { GStop = 1; }

void Usage(FILE* out) {
  std::fputs(
      "usage: zev-standin [--trace FILE] [--port N]\n"
      "  --trace FILE  append a line to FILE every 200 ms\n"
      "  --port N      listen on 127.0.0.1:N, accept and close connections\n"
      "Runs until SIGTERM, then exits 0.\n",
      out);
}

// The listening socket, or -1 with a message.
int Listen(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    std::fprintf(stderr, "zev-standin: cannot listen on 127.0.0.1:%d: %s\n", port,
                 std::strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

// Opened for each line, so a trace file removed or rotated by a test is made again.
void AppendTraceLine(const std::string& path, unsigned long count) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[96];
  const int n = std::snprintf(line, sizeof line, "%ld;zev-standin %d alive %lu\n",
                              static_cast<long>(std::time(nullptr)), getpid(), count);
  if (write(fd, line, static_cast<size_t>(n)) < 0) {
    // Nothing to do: the next line tries again.
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::string trace;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      Usage(stdout);
      return 0;
    }
    if (arg == "--trace" && i + 1 < argc) {
      trace = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 1 || value > 65535) {
        std::fprintf(stderr, "zev-standin: bad port %s\n", argv[i]);
        return 2;
      }
      port = static_cast<int>(value);
    } else {
      Usage(stderr);
      return 2;
    }
  }

  // SIGTERM stays blocked except inside ppoll, so a stop request is never missed
  // between the check and the wait.
  sigset_t term, waitMask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, &waitMask);
  sigdelset(&waitMask, SIGTERM);
  struct sigaction action{};
  action.sa_handler = OnTerm;
  sigaction(SIGTERM, &action, nullptr);

  const int listener = port != 0 ? Listen(port) : -1;
  if (port != 0 && listener < 0) return 1;

  using Clock = std::chrono::steady_clock;
  auto nextLine = Clock::now();
  unsigned long lines = 0;
  while (!GStop) {
    if (!trace.empty() && Clock::now() >= nextLine) {
      AppendTraceLine(trace, ++lines);
      nextLine += kTraceInterval;
      // After a freeze (SIGSTOP), one line and the old rhythm, not a burst.
      if (nextLine < Clock::now()) nextLine = Clock::now() + kTraceInterval;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
        trace.empty() ? std::chrono::hours(1) : nextLine - Clock::now());
    const long long ns = wait.count() > 0 ? wait.count() : 0;
    const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd fds{listener, POLLIN, 0};
    const int ready = ppoll(&fds, listener >= 0 ? 1 : 0, &timeout, &waitMask);
    if (ready > 0 && (fds.revents & POLLIN)) {
      const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) close(client);
    }
  }
  if (listener >= 0) close(listener);
  return 0;
}
