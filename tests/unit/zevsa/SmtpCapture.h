// SmtpCapture: a real smart host on loopback for the tests of outgoing mail -
// tests/fixtures/smtp/capture_server.py (aiosmtpd) run as a child process. Each
// message it accepts lands in its directory as <k>.eml (the bytes) and <k>.json
// (envelope and the message as Python's email parser reads it), written before the
// server answers, so they exist once the sender has its 250.
//
// Also: ClosedPort (a port where nobody listens), WaitFor (a bounded poll loop) and
// ZombieChildren (children of this process that wait to be reaped). Header-only.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/TempHome.h"

extern char** environ;

namespace zev::test {

// Polls until done() holds or the timeout has passed; returns done().
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class SmtpCapture {
 public:
  // extraArgs: "--refuse-rcpt", "a@b" / "--refuse-data".
  explicit SmtpCapture(std::string dir, const std::vector<std::string>& extraArgs = {})
      : FDir(std::move(dir)) {
    std::filesystem::create_directories(FDir);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv = {"/usr/bin/python3", ZEV_FIXTURE_DIR "/smtp/capture_server.py",
                                     FDir};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int rc = posix_spawn(&FPid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    FStdin = in[1];
    const std::string line = ReadLine(out[0]);
    close(out[0]);
    if (rc != 0 || line.rfind("PORT ", 0) != 0) {
      Stop();
      throw std::runtime_error("capture server did not start: " + line);
    }
    FPort = std::stoi(line.substr(5));
  }
  ~SmtpCapture() { Stop(); }
  SmtpCapture(const SmtpCapture&) = delete;
  SmtpCapture& operator=(const SmtpCapture&) = delete;

  int Port() const { return FPort; }
  // Messages accepted so far.
  int Count() const {
    int n = 0;
    while (std::filesystem::exists(FDir + "/" + std::to_string(n + 1) + ".json")) ++n;
    return n;
  }
  // Message k (1, 2, ...) as parsed, and as received.
  nlohmann::json Parsed(int k) const {
    return nlohmann::json::parse(ReadFile(FDir + "/" + std::to_string(k) + ".json"));
  }
  std::string Raw(int k) const { return ReadFile(FDir + "/" + std::to_string(k) + ".eml"); }

 private:
  static std::string ReadLine(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      if (read(fd, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }
  void Stop() {
    if (FStdin >= 0) close(FStdin);  // the server ends with its input
    FStdin = -1;
    if (FPid > 0) {
      int status = 0;
      if (!WaitFor([&] { return waitpid(FPid, &status, WNOHANG) != 0; })) {
        kill(FPid, SIGKILL);
        waitpid(FPid, &status, 0);
      }
    }
    FPid = -1;
  }

  std::string FDir;
  pid_t FPid = -1;
  int FStdin = -1;
  int FPort = 0;
};

// A loopback TCP port bound but not listening: a connection there is refused.
class ClosedPort {
 public:
  ClosedPort() {
    FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (FFd < 0 || bind(FFd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot bind a loopback port");
    }
    FPort = ntohs(addr.sin_port);
  }
  ~ClosedPort() { close(FFd); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int Port() const { return FPort; }

 private:
  int FFd = -1;
  int FPort = 0;
};

// Children of this process that have ended but are not reaped yet.
inline int ZombieChildren() {
  int zombies = 0;
  const std::string self = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // "pid (comm) state ppid ...": comm may hold blanks, so read after the last ')'.
    std::istringstream rest(stat.substr(stat.rfind(')') + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self && state == "Z") ++zombies;
  }
  return zombies;
}

}  // namespace zev::test
