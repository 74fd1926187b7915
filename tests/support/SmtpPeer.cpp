/*
 * Drives an SMTP exchange byte by byte over a loopback TCP socket, and runs outside client
 * programs to their end. The constructor connects, and Send writes raw bytes. Reply pulls data
 * through Fill into the FIn buffer until one whole reply, possibly of several lines, can be cut
 * from its front; any later bytes stay there for the next call. Fill sets FEof when the server
 * ends the stream, and WaitClosed reports that flag. RunPeerProgram gives a child temporary files
 * as standard input and output, polls it until it exits or its deadline passes, and then removes
 * both files.
 */
#include "support/SmtpPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "support/TempHome.h"

extern char** environ;

namespace zev::test {
namespace {

// Returns the path of a new file holding content, or "" when mkstemp fails; the caller must unlink
// the file.
std::string TempFile(const std::string& content) {
  char tmpl[] = "/tmp/zevtest-peer-XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) return "";
  close(fd);
  WriteFile(tmpl, content);
  return tmpl;
}

// Clamped at 0 because poll treats a negative timeout as "wait forever". A deadline that has
// already passed must become an immediate check instead.
int PollMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

SmtpPeer::SmtpPeer(uint16_t port) {
  FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FFd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(FFd);
    throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
  }
}

SmtpPeer::~SmtpPeer() { Close(); }

bool SmtpPeer::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
    // SIGPIPE, which would end the test process. A short write loops on the rest.
    const ssize_t n = send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool SmtpPeer::Fill(std::chrono::steady_clock::time_point deadline) {
  if (FEof || FFd < 0) return false;
  pollfd p{FFd, POLLIN, 0};
  // A timeout (0) or a poll error leaves FEof unset, so WaitClosed can tell a quiet connection
  // from a closed one.
  if (poll(&p, 1, PollMs(deadline)) <= 0) return false;
  char buf[65536];
  const ssize_t n = recv(FFd, buf, sizeof buf, 0);
  if (n <= 0) {
    FEof = true;
    return false;
  }
  FIn.append(buf, static_cast<size_t>(n));
  return true;
}

std::string SmtpPeer::Reply(Ms timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // A reply ends with the line whose code is followed by a blank (or nothing).
    size_t start = 0;
    for (size_t end; (end = FIn.find("\r\n", start)) != std::string::npos; start = end + 2) {
      // For "250-a\r\n250 ok\r\n" the first line has '-' at index 3 and is passed over. The second
      // has ' ' at index 10, so all 15 bytes are cut. After each Fill the scan starts again at 0.
      if (end - start < 4 || FIn[start + 3] == ' ') {
        std::string reply = FIn.substr(0, end + 2);
        FIn.erase(0, end + 2);
        return reply;
      }
    }
    if (!Fill(deadline)) return "";
  }
}

std::string SmtpPeer::Command(std::string_view line, Ms timeout) {
  if (!Send(std::string(line) + "\r\n")) return "";
  return Reply(timeout);
}

bool SmtpPeer::WaitClosed(Ms timeout) {
  // Incoming data is thrown away until EOF, which returns true, or until the deadline, where FEof
  // is still false.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Fill(deadline)) FIn.clear();
  return FEof;
}

void SmtpPeer::Close() {
  if (FFd >= 0) close(FFd);
  FFd = -1;
}

int SmtpPeer::Code(const std::string& reply) {
  if (reply.size() < 3) return 0;
  int code = 0;
  for (int i = 0; i < 3; ++i) {
    // A non-digit among the first three bytes gives 0, as does the "" of a failed Reply.
    if (reply[i] < '0' || reply[i] > '9') return 0;
    code = code * 10 + (reply[i] - '0');
  }
  return code;
}

int RunPeerProgram(const std::vector<std::string>& argv, const std::string& input,
                   std::string* output, std::chrono::seconds timeout) {
  const std::string inPath = TempFile(input);
  const std::string outPath = TempFile("");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_TRUNC, 0);
  // Standard error is duplicated onto the output file, so both streams end up in *output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int result = -1;
  if (spawned == 0) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    bool killed = false;
    // Checks every 20 ms without blocking so the deadline can be tested; on expiry the child is
    // killed and then reaped.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        killed = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child that was killed, or that ended by a signal, leaves result at -1.
    if (!killed && WIFEXITED(status)) result = WEXITSTATUS(status);
  }
  if (output) *output = ReadFile(outPath);
  unlink(inPath.c_str());
  unlink(outPath.c_str());
  return result;
}

}  // namespace zev::test
