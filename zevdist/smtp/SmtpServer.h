// SmtpServer: the SMTP server component of the server module. It
// listens on one IPv4 address (or all of them), accepts connections on a thread of
// its own and serves each one on a session thread, at most 20 sessions at a time;
// the twenty-first is answered "421 Sorry, maximum connection reached. Please try
// again later." and closed. A session's slot is free again before its last reply
// (221 to QUIT) goes out, so a client that reconnects at once finds it free; the
// thread then still closes the connection, and at most as many connections again
// may be closing at a time. Session threads are kept, each with its event loop,
// and take the next connection when they are done with one: a connection costs
// no thread of its own. They end when the server stops.
//
// Threads: Start and Stop come from one controlling thread (the service thread).
// The acceptor thread owns the list of session threads together with Stop, under
// one mutex; each session thread touches only the channel it serves, the receipt
// handler and the configuration source. Stop ends every session (with "421") and
// joins all threads. The failure handler is called on the acceptor thread; the
// notice handler on the acceptor thread (connections turned away, said once until
// a session is admitted again) and on a session thread (its session ended for
// silence, a command line or a message too slow, too many commands that move no
// mail or too many errors; mail refused for want of a size limit).
// Trust: nothing from the peer; see SmtpSession for the limits.
// Failure: Start throws std::runtime_error with the reason (bad address, address
// not on this machine, port in use) and leaves the server stopped. Stop never throws.
// Accepting goes on after passing errors (out of descriptors, say); when it cannot
// (the listening socket failed) the acceptor thread ends, the failure handler gets
// the reason and the server counts as inactive until it is stopped or started again.
#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "common/zevGlobalConfig.h"
#include "zevdist/smtp/SmtpReceipt.h"

namespace zev {

class TSmtpChannel;
class TSmtpSession;

class TSmtpServer {
 public:
  static constexpr size_t kMaxConnections = 20;

  // idleTimeout: how long a session waits for a command or a piece of data, unless
  // the configuration's SmtpListenerTimeout says otherwise when the session begins;
  // config: where the sessions read the configuration (it must outlive the server).
  TSmtpServer(std::chrono::steady_clock::duration idleTimeout, std::string serverName,
              TGlobalConfigSource config);
  ~TSmtpServer();
  TSmtpServer(const TSmtpServer&) = delete;
  TSmtpServer& operator=(const TSmtpServer&) = delete;

  // Listens on bindToIp:port (every local IPv4 address when bindToIp is empty;
  // port 0 lets the system choose) and hands every completed message to receipt.
  // A listener that failed on its own is stopped first.
  void Start(uint16_t port, const std::string& bindToIp, TSmtpReceiptHandler receipt,
             TListenerFailureHandler onFailure = {}, TListenerNoticeHandler onNotice = {});
  void Stop() noexcept;
  // Started, and accepting connections.
  bool Active() const { return FAcceptThread.joinable() && !FAcceptorEnded; }
  // The port listened on; 0 when stopped.
  uint16_t Port() const { return FPort; }
  // How much longer each error reply past the soft limit is held back than the one
  // before (TSmtpSessionLimits); one second unless set. Only while stopped.
  void SetErrorDelayStep(std::chrono::steady_clock::duration step) { FErrorDelayStep = step; }

 private:
  struct TSessionThread;

  void Listen(uint16_t port, const std::string& bindToIp);
  void RunAcceptor() noexcept;
  void CloseAcceptor() noexcept;
  void AcceptNext();
  void OnAccepted(const std::error_code& error);
  void Admit();
  void TurnAway();
  TSessionThread& IdleSessionThread();
  void RunSessions(TSessionThread& thread) noexcept;
  void Serve(TSessionThread& thread, TSmtpChannel& channel) noexcept;
  size_t OpenSessions() const;
  size_t BusyThreads() const;
  void Notice(const std::string& text) noexcept;
  void TellEnd(const TSmtpSession& session, const std::string& peerIp,
               std::chrono::steady_clock::duration idleTimeout);

  std::chrono::steady_clock::duration FIdleTimeout;
  std::chrono::steady_clock::duration FErrorDelayStep = std::chrono::seconds(1);
  std::string FServerName;
  TGlobalConfigSource FConfig;
  TSmtpReceiptHandler FReceipt;
  TListenerFailureHandler FOnFailure;
  TListenerNoticeHandler FOnNotice;
  bool FTurningAway = false;  // under FLock: the latest connection was turned away
  std::string FFailure;  // acceptor thread only: why accepting cannot go on
  asio::io_context FAcceptIo;
  asio::ip::tcp::acceptor FAcceptor;
  asio::steady_timer FRetryTimer;
  asio::ip::tcp::socket FAccepted;  // acceptor thread only: the connection accepted last
  std::thread FAcceptThread;
  bool FStopping = false;  // acceptor thread only
  std::atomic<bool> FAcceptorEnded{false};
  uint16_t FPort = 0;
  std::mutex FLock;
  bool FClosing = false;  // under FLock: Stop tells the session threads to end
  std::list<std::unique_ptr<TSessionThread>> FSessionThreads;  // guarded by FLock
};

}  // namespace zev
