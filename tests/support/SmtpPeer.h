// SmtpPeer: a raw SMTP client on loopback for listener tests, where the exact
// bytes on the wire matter (pipelined groups, bare CR or LF, a peer that vanishes
// in the middle of DATA). Every wait is bounded by a timeout.
// RunPeerProgram runs a real client (python3 smtplib, swaks) to its end.
//
// Threads: one peer per test thread. Construction throws std::runtime_error when
// the connection cannot be made; the other calls report failure by their result.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zev::test {

class SmtpPeer {
 public:
  using Ms = std::chrono::milliseconds;

  // Connects to 127.0.0.1:port.
  explicit SmtpPeer(uint16_t port);
  ~SmtpPeer();
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  // Sends all bytes; false when the connection failed.
  bool Send(std::string_view bytes);
  // The next complete reply, all its lines with their CR LF; "" when none came in
  // time or the connection ended first.
  std::string Reply(Ms timeout = Ms(5000));
  // Sends line plus CR LF and returns the reply.
  std::string Command(std::string_view line, Ms timeout = Ms(5000));
  // True when the server closed the connection within the timeout; whatever came
  // before the end is dropped.
  bool WaitClosed(Ms timeout = Ms(5000));
  // Closes at once, as a client that goes away.
  void Close();

  // The code of a reply (its first three digits), 0 when there is none.
  static int Code(const std::string& reply);

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline);

  int FFd = -1;
  std::string FIn;
  bool FEof = false;
};

// Runs argv (looked up on PATH) with input on its standard input, to its end or
// until the timeout (then it is killed). Returns the exit code, or -1 when it
// could not run or was killed; standard output and error go to *output.
int RunPeerProgram(const std::vector<std::string>& argv, const std::string& input,
                   std::string* output = nullptr,
                   std::chrono::seconds timeout = std::chrono::seconds(30));

}  // namespace zev::test
