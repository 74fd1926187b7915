// TcpCmdClient: one connection of the TCP console. It frames the peer's bytes into
// lines ending in CR LF, edits each line (TcpCmdParse) and hands it to its owner,
// and queues the daemon's output for non-blocking writes.
//
// The wire carries the ANSI code page (AnsiCodePage), as the operators' terminals
// expect; the connection converts at its edge, so RcvdLine and everything handed to
// Send are UTF-8 like the rest of the gateway's text.
//
// Threads and ownership: lives on the thread that drives the daemon's io_context.
// The daemon keeps the connection in its client list (shared_ptr); every pending
// read or write handler holds a shared_ptr too, so buffers stay valid until the
// handler has run. The owner pointer is cleared by Detach() when the daemon goes
// away; handlers that run later only release their reference.
//
// Trust: nothing from the peer. A line without CR LF that grows beyond
// kMaxLineLength bytes is thrown away; output that the peer does not read is
// capped at kMaxPendingOutput bytes, past which the connection is closed, so a
// peer can neither grow memory without bound nor hold up the service thread.
//
// Failure: socket errors never escape; they close this connection and are reported
// to the owner (ClientError for unexpected ones, then ClientClosed).
#pragma once

// Standard headers before Asio: Asio 1.22 picks its handler allocator from a
// macro of the standard library's configuration, and every translation unit must
// see the same choice.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <asio/ip/tcp.hpp>

#include "common/TcpCmdParse.h"
#include "platform/Clock.h"

namespace zev {

class TTcpSrvClient;

// What a connection reports to the daemon that accepted it.
class TTcpClientOwner {
 public:
  // A complete line was received; RcvdLine holds it, edited.
  virtual void ClientLine(TTcpSrvClient& client) = 0;
  // A socket error other than the peer closing; the connection closes next.
  virtual void ClientError(TTcpSrvClient& client, const std::string& errorClass,
                           const std::string& message) = 0;
  // The connection is closed (by the peer, by Close, or after an error); reported
  // once.
  virtual void ClientClosed(TTcpSrvClient& client) = 0;

 protected:
  ~TTcpClientOwner() = default;
};

class TTcpSrvClient : public std::enable_shared_from_this<TTcpSrvClient> {
 public:
  static constexpr size_t kMaxLineLength = 65536;
  static constexpr size_t kMaxPendingOutput = 1 << 20;

  // Takes an accepted socket. Reads nothing until StartReading.
  TTcpSrvClient(asio::ip::tcp::socket socket, TTcpClientOwner& owner);
  ~TTcpSrvClient();
  TTcpSrvClient(const TTcpSrvClient&) = delete;
  TTcpSrvClient& operator=(const TTcpSrvClient&) = delete;

  // The last line received, in UTF-8, edited, without its line end.
  std::string RcvdLine;
  // The parameters of the last line; entry 0 is the command word.
  TConsoleParams Param;
  int32_t ParamCount = 0;
  TimePoint ConnectTime;
  // Output mode: 0 plain, 1 tagged.
  int32_t LogState = 0;

  // Peer address ("127.0.0.1") and port, read once at accept; "" and 0 when the
  // peer was already gone.
  const std::string& PeerAddr() const { return FPeerAddr; }
  uint16_t PeerPort() const { return FPeerPort; }
  // The socket handle, which identifies the connection to SendToClients.
  int32_t SocketID() const { return FSocketID; }
  // True while open and not about to close: such a connection takes output.
  bool Connected() const { return FOpen && !FClosing; }
  // True once the connection was closed because its peer left too much output
  // unread.
  bool OutputOverrun() const { return FOverrun; }

  void StartReading();
  // Queues UTF-8 text for the peer, in the code page; closes the connection when its
  // pending output would pass kMaxPendingOutput. Ignored once the connection is
  // closing or closed.
  void Send(std::string_view text);
  // Closes once the output queued so far has been written; lines that arrive
  // meanwhile are ignored.
  void CloseWhenSent();
  // Closes at once, dropping queued output.
  void Close();
  // The owner is going away: no further reports; closes the socket.
  void Detach();

 private:
  void ReadNext();
  void OnRead(const asio::error_code& ec, size_t bytes);
  void TakeLines(size_t searchFrom);
  void WriteNext();
  void OnWritten(const asio::error_code& ec);
  void Fail(const asio::error_code& ec);

  asio::ip::tcp::socket FSocket;
  TTcpClientOwner* FOwner;
  std::string FPeerAddr;
  uint16_t FPeerPort = 0;
  int32_t FSocketID = -1;
  bool FOpen = true;
  bool FClosing = false;
  bool FWriting = false;
  bool FOverrun = false;
  std::string FInput;          // received bytes not yet forming a line
  std::string FPendingOutput;  // queued behind the write in flight
  std::string FWritingOutput;  // the write in flight
  char FReadBuffer[4096];
};

}  // namespace zev
