// SmtpServer: the SMTP server component of the server module. It
// listens on one IPv4 address (or all of them), accepts connections on a thread of
// its own and serves each one on a further thread, at most 20 at a time; the
// twenty-first is answered "300 Sorry, maximum connection reached. Please try
// again later." and closed.
//
// Threads: Start and Stop come from one controlling thread (the service thread).
// The acceptor thread owns the list of connections together with Stop, under one
// mutex; each connection's thread touches only its own channel and the receipt
// handler. Stop ends every session (with "421") and joins all threads.
// Trust: nothing from the peer; see SmtpSession for the limits.
// Failure: Start throws std::runtime_error with the reason (bad address, address
// not on this machine, port in use) and leaves the server stopped. Stop never throws.
#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "zevdist/smtp/SmtpReceipt.h"

namespace zev {

class TSmtpServer {
 public:
  static constexpr size_t kMaxConnections = 20;

  // idleTimeout: how long a session waits for a command or a piece of data.
  TSmtpServer(std::chrono::steady_clock::duration idleTimeout, std::string serverName);
  ~TSmtpServer();
  TSmtpServer(const TSmtpServer&) = delete;
  TSmtpServer& operator=(const TSmtpServer&) = delete;

  // Listens on bindToIp:port (every local IPv4 address when bindToIp is empty;
  // port 0 lets the system choose) and hands every completed message to receipt.
  void Start(uint16_t port, const std::string& bindToIp, TSmtpReceiptHandler receipt);
  void Stop() noexcept;
  bool Active() const { return FAcceptThread.joinable(); }
  // The port listened on; 0 when stopped.
  uint16_t Port() const { return FPort; }

 private:
  struct TConnection;

  void Listen(uint16_t port, const std::string& bindToIp);
  void RunAcceptor() noexcept;
  void CloseAcceptor() noexcept;
  void AcceptNext();
  void OnAccepted(std::unique_ptr<TConnection> connection, const std::error_code& error);
  void Admit(std::unique_ptr<TConnection> connection);
  void Serve(TConnection& connection) noexcept;
  void ReapFinished();

  std::chrono::steady_clock::duration FIdleTimeout;
  std::string FServerName;
 public:
  // The message size limit of the next session (bytes, 0 for none).
  std::function<int64_t()> FSizeLimit;
 private:
  TSmtpReceiptHandler FReceipt;
  asio::io_context FAcceptIo;
  asio::ip::tcp::acceptor FAcceptor;
  asio::steady_timer FRetryTimer;
  std::thread FAcceptThread;
  bool FStopping = false;  // acceptor thread only
  uint16_t FPort = 0;
  std::mutex FLock;
  std::list<std::unique_ptr<TConnection>> FConnections;  // guarded by FLock
};

}  // namespace zev
