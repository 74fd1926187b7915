// TcpCmd: the TCP console of a service. An operator connects with a terminal,
// follows the service log live, fetches the recent history and asks a few
// questions (exit, time, who, history, mode, get, help). Every line the log writes
// reaches SendToAllClients, which keeps it in a bounded history and pushes it to
// every connection. Lines end in CR LF on the wire, and the wire carries the ANSI
// code page (Windows-1252 unless ZEV_ANSI_CODEPAGE says otherwise), converted by
// each connection: the history, the callbacks and every member take UTF-8.
//
// Threads: everything runs on the thread that drives the io_context given to the
// constructor (the service thread), which must also construct the daemon: accept,
// reads and writes are asynchronous and never block it, and no thread is created.
// SendToAllClients may also be called from another thread (the log lets any thread
// write); the line is then posted to that io_context. Every other member, and the
// OnDisplay and OnRequest callbacks, belong to the driving thread.
//
// Ownership: the daemon owns the listening socket, the history and its
// connections. Destroying it closes everything; handlers still queued in the
// io_context find the daemon gone and only release their connection. While the
// daemon exists it keeps the io_context from running out of work, so run_one_for
// sleeps instead of returning at once.
//
// Trust: nothing from a peer. A peer not admitted by AllowedRemIP is refused;
// input lines and pending output are bounded per connection (TcpCmdClient), and
// at most kMaxClients connections are open: a peer beyond them is told so and
// closed at once. Dropping a peer that does not read, and the first peer turned
// away of a spell, are written to the service log (WriteLog), from a handler of
// their own, as the log echoes to this daemon.
//
// Failure: Start throws std::system_error or std::runtime_error when it cannot
// listen; the daemon then accepts nobody but still keeps the history. Nothing
// else throws (except std::bad_alloc); socket errors close the connection they
// belong to and are reported to OnDisplay.
#pragma once

// Standard headers before Asio (see TcpCmdClient.h).
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "common/ServiceLog.h"
#include "common/TcpCmdClient.h"

namespace zev {

// Receives the daemon's diagnostic texts (never sent to clients).
using TDisplayProc = std::function<void(const std::string& Msg)>;
// Receives "get" requests: the asking connection's socket handle and the argument.
using TRequestProc = std::function<void(int32_t SocketID, const std::string& Msg)>;

class TTcpDaemon final : public TLogEcho, private TTcpClientOwner {
 public:
  // An operator's console serves a few people; each connection may hold up to
  // TTcpSrvClient::kMaxPendingOutput of output, so their number is bounded too.
  static constexpr size_t kMaxClients = 20;

  // Port "9999", Addr "0.0.0.0", AllowedRemIP empty, MaxRemLogLines 100.
  explicit TTcpDaemon(asio::io_context& ctx);
  ~TTcpDaemon() override;
  TTcpDaemon(const TTcpDaemon&) = delete;
  TTcpDaemon& operator=(const TTcpDaemon&) = delete;

  const std::string& Banner() const { return FBanner; }
  void SetBanner(const std::string& value) { FBanner = value; }
  // Decimal port text; "0" picks a free port (see LocalPort).
  const std::string& Port() const { return FPort; }
  void SetPort(const std::string& value) { FPort = value; }
  // Local IPv4 address to listen on.
  const std::string& Addr() const { return FAddr; }
  void SetAddr(const std::string& value) { FAddr = value; }
  // Comma list of admitted peers with "*" wildcards; 127.0.0.1 is always admitted.
  const std::string& AllowedRemIP() const { return FAllowedRemIP; }
  void SetAllowedRemIP(const std::string& value) { FAllowedRemIP = value; }
  // The history holds at most MaxRemLogLines + 1 lines.
  int32_t MaxRemLogLines() const { return FMaxRemLogLines; }
  void SetMaxRemLogLines(int32_t value) { FMaxRemLogLines = value; }
  const TDisplayProc& OnDisplay() const { return FOnDisplay; }
  void SetOnDisplay(TDisplayProc value) { FOnDisplay = std::move(value); }
  const TRequestProc& OnRequest() const { return FOnRequest; }
  void SetOnRequest(TRequestProc value) { FOnRequest = std::move(value); }

  // The port the listening socket is bound to; 0 while not listening.
  uint16_t LocalPort() const;

  // Listens on Addr:Port and reports "Waiting for clients..." to OnDisplay. Throws
  // std::runtime_error for a port or address text that is not one, and
  // std::system_error when the socket cannot listen (for example, port taken).
  void Start();
  // Closes the listening socket and every connection.
  void Stop();

  // Keeps msg (no line end) in the history and pushes it to every connection.
  void SendToAllClients(const std::string& msg) override;
  // Sends msg to the connection with that socket handle, in its mode's form; not
  // kept in the history.
  void SendToClients(int32_t SocketID, const std::string& msg);

 private:
  void AcceptNext();
  void OnAccept(const asio::error_code& ec, asio::ip::tcp::socket socket);
  void RetryAcceptLater();
  void OpenConnection(TTcpSrvClient& client);
  void Broadcast(const std::string& msg);
  void Display(const std::string& msg) const;
  void Log(const std::string& text);

  void ClientLine(TTcpSrvClient& client) override;
  void ClientError(TTcpSrvClient& client, const std::string& errorClass,
                   const std::string& message) override;
  void ClientClosed(TTcpSrvClient& client) override;

  // The commands (TcpCmdCommands.cpp).
  void ExecuteCommand(TTcpSrvClient& client);
  void SendWho(TTcpSrvClient& client) const;
  void SendHistory(TTcpSrvClient& client) const;
  static void SetMode(TTcpSrvClient& client);

  asio::io_context& FCtx;
  asio::executor_work_guard<asio::io_context::executor_type> FWork;
  asio::ip::tcp::acceptor FAcceptor;
  asio::steady_timer FAcceptRetry;
  std::vector<std::shared_ptr<TTcpSrvClient>> FClients;  // in accept order
  bool FTurningAway = false;         // the latest peer was turned away: all places taken
  std::deque<std::string> FLogList;  // history, oldest first
  std::string FBanner;
  std::string FPort = "9999";
  std::string FAddr = "0.0.0.0";
  std::string FAllowedRemIP;
  int32_t FMaxRemLogLines = 100;
  TDisplayProc FOnDisplay;
  TRequestProc FOnRequest;
  // Handlers hold a weak reference: expired means the daemon is gone.
  std::shared_ptr<char> FAlive = std::make_shared<char>();
  std::thread::id FServiceThread = std::this_thread::get_id();
};

}  // namespace zev
