#include "zevdist/smtp/SmtpServer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <stdexcept>
#include <utility>

#include <asio/error.hpp>
#include <asio/post.hpp>

#include "zevdist/smtp/SmtpChannel.h"
#include "zevdist/smtp/SmtpSession.h"

namespace zev {
namespace {

// After a failed accept (out of descriptors, say) the next try waits this long, so
// the acceptor does not spin on the error.
constexpr auto kAcceptRetryWait = std::chrono::milliseconds(100);
// The last reply of a session may wait this long for a peer that does not read.
constexpr auto kGoodbyeTimeout = std::chrono::seconds(2);
// Connections whose session is over but whose thread still closes them; past this
// many, new connections are turned away too, so peers that never close cannot pile
// up threads.
constexpr size_t kMaxClosing = TSmtpServer::kMaxConnections;

std::string Where(const std::string& bindToIp, uint16_t port) {
  return (bindToIp.empty() ? "0.0.0.0" : bindToIp) + ":" + std::to_string(port);
}

// The reason a listen failed, in the words an operator needs.
std::string ListenError(const std::string& bindToIp, uint16_t port, const std::error_code& e) {
  const std::string where = Where(bindToIp, port);
  // Asio reports socket errors in a category of its own, so errno values are
  // compared in that category.
  if (e == std::error_code(EADDRNOTAVAIL, asio::error::get_system_category()))
    return "cannot listen on " + where + ": " + bindToIp + " is not an address of this machine";
  if (e == asio::error::address_in_use)
    return "cannot listen on " + where + ": port " + std::to_string(port) + " is already in use";
  return "cannot listen on " + where + ": " + e.message();
}

// Accept errors that concern one connection or a passing shortage; accepting goes
// on after them. Any other says the listening socket itself is unusable.
bool IsPassingAcceptError(const std::error_code& e) {
  static constexpr int kPassing[] = {EMFILE,      ENFILE,    ENOBUFS, ENOMEM,       ECONNABORTED,
                                     EPROTO,      EPERM,     EINTR,   EAGAIN,       ENETDOWN,
                                     ENOPROTOOPT, EHOSTDOWN, ENONET,  EHOSTUNREACH, ENETUNREACH,
                                     ETIMEDOUT,   ECONNRESET};
  return e.category() == asio::error::get_system_category() &&
         std::find(std::begin(kPassing), std::end(kPassing), e.value()) != std::end(kPassing);
}

}  // namespace

struct TSmtpServer::TConnection {
  explicit TConnection(std::chrono::steady_clock::duration idleTimeout) : Channel(idleTimeout) {}
  TSmtpChannel Channel;
  std::thread Thread;
  std::atomic<bool> InSession{true};  // the session holds a slot
  std::atomic<bool> Done{false};      // the thread has ended
};

TSmtpServer::TSmtpServer(std::chrono::steady_clock::duration idleTimeout, std::string serverName,
                         TGlobalConfigSource config)
    : FIdleTimeout(idleTimeout),
      FServerName(std::move(serverName)),
      FConfig(std::move(config)),
      FAcceptor(FAcceptIo),
      FRetryTimer(FAcceptIo) {}

TSmtpServer::~TSmtpServer() { Stop(); }

void TSmtpServer::Start(uint16_t port, const std::string& bindToIp, TSmtpReceiptHandler receipt,
                        TListenerFailureHandler onFailure, TListenerNoticeHandler onNotice) {
  if (Active()) throw std::runtime_error("the SMTP listener is already active");
  Stop();  // what is left of a listener that failed
  Listen(port, bindToIp);
  FReceipt = std::move(receipt);
  FOnFailure = std::move(onFailure);
  FOnNotice = std::move(onNotice);
  FTurningAway = false;
  FFailure.clear();
  FStopping = false;
  FAcceptorEnded = false;
  FAcceptIo.restart();
  AcceptNext();
  try {
    FAcceptThread = std::thread([this] { RunAcceptor(); });
  } catch (const std::exception& e) {
    std::error_code ignored;
    FAcceptor.close(ignored);
    FPort = 0;
    throw std::runtime_error(std::string("cannot start the SMTP listener thread: ") + e.what());
  }
}

void TSmtpServer::Listen(uint16_t port, const std::string& bindToIp) {
  std::error_code error;
  asio::ip::address_v4 address = asio::ip::address_v4::any();
  if (!bindToIp.empty()) {
    address = asio::ip::make_address_v4(bindToIp, error);
    if (error)
      throw std::runtime_error("cannot listen on " + Where(bindToIp, port) + ": \"" + bindToIp +
                               "\" is not an IPv4 address");
  }
  const asio::ip::tcp::endpoint endpoint(address, port);
  std::error_code ignored;
  FAcceptor.open(endpoint.protocol(), error);
  // Lets a restarted service bind again while old connections linger in TIME_WAIT;
  // on Linux it never lets two listeners share the port.
  if (!error) FAcceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) FAcceptor.bind(endpoint, error);
  if (!error) FAcceptor.listen(asio::socket_base::max_listen_connections, error);
  if (!error) FPort = FAcceptor.local_endpoint(error).port();
  if (error) {
    FAcceptor.close(ignored);
    FPort = 0;
    throw std::runtime_error(ListenError(bindToIp, port, error));
  }
}

void TSmtpServer::Stop() noexcept {
  if (!FAcceptThread.joinable()) return;
  try {
    asio::post(FAcceptIo, [this] { CloseAcceptor(); });
  } catch (...) {
    FAcceptIo.stop();
  }
  FAcceptThread.join();
  // Whatever is left in the context (the close request itself when the acceptor
  // had already died) runs now, so that it cannot act on a later Start.
  CloseAcceptor();
  try {
    FAcceptIo.restart();
    FAcceptIo.poll();
  } catch (...) {
  }
  std::list<std::unique_ptr<TConnection>> connections;
  {
    std::lock_guard lock(FLock);
    for (auto& c : FConnections) c->Channel.RequestStop();
    connections.swap(FConnections);
  }
  for (auto& c : connections) c->Thread.join();
  FPort = 0;
  FAcceptorEnded = false;
}

void TSmtpServer::CloseAcceptor() noexcept {
  FStopping = true;
  std::error_code ignored;
  FAcceptor.close(ignored);
  try {
    FRetryTimer.cancel();
  } catch (...) {
  }
}

void TSmtpServer::RunAcceptor() noexcept {
  try {
    FAcceptIo.run();
  } catch (const std::exception& e) {
    FFailure = e.what();
  } catch (...) {
    FFailure = "unknown error";
  }
  // Stop closes the acceptor first; without that, accepting ended by itself.
  if (FStopping) return;
  FAcceptorEnded = true;
  std::error_code ignored;
  FAcceptor.close(ignored);
  try {
    if (FOnFailure)
      FOnFailure("the SMTP listener stopped accepting connections: " +
                 (FFailure.empty() ? std::string("no accept pending") : FFailure));
  } catch (...) {
    // Nothing may leave the thread.
  }
}

void TSmtpServer::AcceptNext() {
  auto connection = std::make_unique<TConnection>(FIdleTimeout);
  auto& socket = connection->Channel.Socket();
  FAcceptor.async_accept(socket,
                         [this, c = std::move(connection)](const std::error_code& error) mutable {
                           OnAccepted(std::move(c), error);
                         });
}

void TSmtpServer::OnAccepted(std::unique_ptr<TConnection> connection,
                             const std::error_code& error) {
  if (FStopping) return;
  if (!error) {
    try {
      Admit(std::move(connection));
    } catch (const std::exception&) {
      // The connection is dropped (its socket closes); the listener goes on.
    }
    AcceptNext();
    return;
  }
  if (!IsPassingAcceptError(error)) {
    FFailure = "accept failed: " + error.message();
    return;  // nothing is pending any more, so the acceptor thread ends
  }
  FRetryTimer.expires_after(kAcceptRetryWait);
  FRetryTimer.async_wait([this](const std::error_code& e) {
    if (!e && !FStopping) AcceptNext();
  });
}

void TSmtpServer::Admit(std::unique_ptr<TConnection> connection) {
  std::lock_guard lock(FLock);
  ReapFinished();
  if (OpenSessions() >= kMaxConnections || FConnections.size() >= kMaxConnections + kMaxClosing) {
    connection->Channel.SendNow("421 Sorry, maximum connection reached. Please try again later.");
    connection->Channel.Close(std::chrono::seconds(0));
    // Once per spell: a flood of connections must not become a flood of log lines.
    if (!FTurningAway)
      Notice("all " + std::to_string(kMaxConnections) +
             " sessions are taken; new connections are turned away until one ends");
    FTurningAway = true;
    return;
  }
  FTurningAway = false;
  TConnection& c = *connection;
  FConnections.push_back(std::move(connection));
  try {
    // Under the lock, so the thread is stored before anyone may join it.
    c.Thread = std::thread([this, &c] { Serve(c); });
  } catch (...) {
    FConnections.pop_back();
    throw;
  }
}

void TSmtpServer::Serve(TConnection& connection) noexcept {
  try {
    TSmtpContext context;
    auto& socket = connection.Channel.Socket();
    context.Binding = static_cast<int64_t>(socket.native_handle());
    std::error_code error;
    const auto peer = socket.remote_endpoint(error);
    if (!error) context.PeerIp = peer.address().to_string();
    if (const auto config = FConfig ? FConfig() : nullptr;
        config && config->SmtpListenerTimeout > 0)
      connection.Channel.SetIdleTimeout(std::chrono::seconds(config->SmtpListenerTimeout));
    const std::string peerIp = context.PeerIp;
    TSmtpSession session(connection.Channel, std::move(context), FReceipt, FServerName, FConfig);
    session.Run();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(connection.Channel.IdleTimeout()).count();
    if (session.End() == TSmtpSession::TEnd::Idle)
      Notice("session from " + peerIp + " closed after " + std::to_string(seconds) +
             " s without input");
    else if (session.End() == TSmtpSession::TEnd::SlowData)
      Notice("session from " + peerIp + " closed: its message was not complete within " +
             std::to_string(TSmtpSession::kDataTimeouts * seconds) + " s");
  } catch (...) {
    // Nothing may leave the connection's thread.
  }
  // The slot is free before the last reply goes out: a client that has it may
  // connect again at once.
  connection.InSession = false;
  try {
    connection.Channel.Flush(kGoodbyeTimeout);
    connection.Channel.Close();
  } catch (...) {
  }
  connection.Done = true;
}

void TSmtpServer::Notice(const std::string& text) noexcept {
  try {
    if (FOnNotice) FOnNotice(text);
  } catch (...) {
    // The handler's own trouble stays with it.
  }
}

// Connections whose session is not over yet (under FLock).
size_t TSmtpServer::OpenSessions() const {
  size_t n = 0;
  for (const auto& c : FConnections) n += c->InSession ? 1 : 0;
  return n;
}

// Joins the threads of sessions that have ended (under FLock).
void TSmtpServer::ReapFinished() {
  for (auto it = FConnections.begin(); it != FConnections.end();) {
    if ((*it)->Done) {
      (*it)->Thread.join();
      it = FConnections.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace zev
