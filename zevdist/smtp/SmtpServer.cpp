#include "zevdist/smtp/SmtpServer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <unistd.h>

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

// A kept thread with its event loop; it serves the connections handed to it one
// after another.
struct TSmtpServer::TSessionThread {
  asio::io_context Io;
  std::thread Thread;
  std::condition_variable Wake;           // a connection was handed over, or Stop came
  std::unique_ptr<TSmtpChannel> Channel;  // under FLock: the connection it serves, if any
  std::atomic<bool> InSession{false};     // that connection's session holds a slot
};

TSmtpServer::TSmtpServer(std::chrono::steady_clock::duration idleTimeout, std::string serverName,
                         TGlobalConfigSource config)
    : FIdleTimeout(idleTimeout),
      FServerName(std::move(serverName)),
      FConfig(std::move(config)),
      FAcceptor(FAcceptIo),
      FRetryTimer(FAcceptIo),
      FAccepted(FAcceptIo) {}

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
  std::list<std::unique_ptr<TSessionThread>> threads;
  {
    std::lock_guard lock(FLock);
    FClosing = true;
    for (auto& t : FSessionThreads) {
      if (t->Channel) t->Channel->RequestStop();
      t->Wake.notify_one();
    }
    threads.swap(FSessionThreads);
  }
  for (auto& t : threads) t->Thread.join();
  {
    std::lock_guard lock(FLock);
    FClosing = false;
  }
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
  FAcceptor.async_accept(FAccepted, [this](const std::error_code& error) { OnAccepted(error); });
}

void TSmtpServer::OnAccepted(const std::error_code& error) {
  if (FStopping) return;
  if (!error) {
    try {
      Admit();
    } catch (const std::exception&) {
      // The connection is dropped; the listener goes on.
    }
    std::error_code ignored;
    FAccepted.close(ignored);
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

void TSmtpServer::Admit() {
  std::unique_lock lock(FLock);
  if (OpenSessions() >= kMaxConnections || BusyThreads() >= kMaxConnections + kMaxClosing) {
    TurnAway();
    return;
  }
  FTurningAway = false;
  TSessionThread& thread = IdleSessionThread();
  // The connection moves to the session thread's event loop.
  auto channel = std::make_unique<TSmtpChannel>(thread.Io, FIdleTimeout);
  std::error_code error;
  const auto protocol = FAccepted.local_endpoint(error).protocol();
  const auto handle = error ? -1 : FAccepted.release(error);
  if (error) return;
  channel->Socket().assign(protocol, handle, error);
  if (error) {
    ::close(handle);
    return;
  }
  thread.Channel = std::move(channel);
  thread.InSession = true;
  // Told after the lock is released, so that it does not wake only to wait for it.
  lock.unlock();
  thread.Wake.notify_one();
}

// Under FLock.
void TSmtpServer::TurnAway() {
  std::error_code ignored;
  FAccepted.non_blocking(true, ignored);
  static constexpr std::string_view kFull =
      "421 Sorry, maximum connection reached. Please try again later.\r\n";
  FAccepted.write_some(asio::buffer(kFull), ignored);
  FAccepted.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  // Once per spell: a flood of connections must not become a flood of log lines.
  if (!FTurningAway)
    Notice("all " + std::to_string(kMaxConnections) +
           " sessions are taken; new connections are turned away until one ends");
  FTurningAway = true;
}

// A kept thread that serves nothing, or a new one (under FLock).
TSmtpServer::TSessionThread& TSmtpServer::IdleSessionThread() {
  for (auto& t : FSessionThreads)
    if (!t->Channel) return *t;
  auto& thread = *FSessionThreads.emplace_back(std::make_unique<TSessionThread>());
  try {
    // Under the lock, so the thread is stored before anyone may join it.
    thread.Thread = std::thread([this, &thread] { RunSessions(thread); });
  } catch (...) {
    FSessionThreads.pop_back();
    throw;
  }
  return thread;
}

void TSmtpServer::RunSessions(TSessionThread& thread) noexcept {
  std::unique_lock lock(FLock);
  for (;;) {
    thread.Wake.wait(lock, [&] { return thread.Channel || FClosing; });
    if (!thread.Channel) return;
    TSmtpChannel& channel = *thread.Channel;
    lock.unlock();
    Serve(thread, channel);
    lock.lock();
    // A stop request posted meanwhile runs while its channel still lives, and under
    // the lock, so none can come in between: the loop is clean for the next one.
    try {
      thread.Io.restart();
      thread.Io.poll();
    } catch (...) {
    }
    thread.Channel.reset();
  }
}

void TSmtpServer::Serve(TSessionThread& thread, TSmtpChannel& channel) noexcept {
  try {
    TSmtpContext context;
    auto& socket = channel.Socket();
    context.Binding = static_cast<int64_t>(socket.native_handle());
    std::error_code error;
    const auto peer = socket.remote_endpoint(error);
    if (!error) context.PeerIp = peer.address().to_string();
    if (const auto config = FConfig ? FConfig() : nullptr;
        config && config->SmtpListenerTimeout > 0)
      channel.SetIdleTimeout(std::chrono::seconds(config->SmtpListenerTimeout));
    const std::string peerIp = context.PeerIp;
    TSmtpSession session(channel, std::move(context), FReceipt, FServerName, FConfig,
                         FErrorDelayStep);
    session.Run();
    TellEnd(session, peerIp, channel.IdleTimeout());
  } catch (...) {
    // Nothing may leave the session thread.
  }
  // The slot is free before the last reply goes out: a client that has it may
  // connect again at once.
  thread.InSession = false;
  try {
    channel.Flush(kGoodbyeTimeout);
    channel.Close();
  } catch (...) {
  }
}

// What an operator should know of how a session went.
void TSmtpServer::TellEnd(const TSmtpSession& session, const std::string& peerIp,
                          std::chrono::steady_clock::duration idleTimeout) {
  using TEnd = TSmtpSession::TEnd;
  const std::string from = "session from " + peerIp;
  const auto idle = std::chrono::duration_cast<std::chrono::seconds>(idleTimeout).count();
  const std::string seconds = std::to_string(idle);
  if (session.RefusedForNoSizeLimit())
    Notice(from + ": mail refused, as MaxFileSize is 0 or less and no mail would fit");
  switch (session.End()) {
    case TEnd::Idle:
      return Notice(from + " closed after " + seconds + " s without input");
    case TEnd::SlowLine:
      return Notice(from + " closed: its command line was not complete within " + seconds + " s");
    case TEnd::SlowData:
      return Notice(from + " closed: its message was not complete within " +
                    std::to_string(TSmtpSession::kDataTimeouts * idle) + " s");
    case TEnd::TooMuchJunk:
      return Notice(from + " closed after more than " +
                    std::to_string(TSmtpSessionLimits::kMaxJunkCommands) +
                    " commands that moved no mail");
    case TEnd::TooManyErrors:
      return Notice(from + " closed after " + std::to_string(TSmtpSessionLimits::kHardErrors) +
                    " errors without a stored message");
    case TEnd::Other:
      return;
  }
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
  for (const auto& t : FSessionThreads) n += t->InSession ? 1 : 0;
  return n;
}

// Threads with a connection, in session or closing (under FLock).
size_t TSmtpServer::BusyThreads() const {
  size_t n = 0;
  for (const auto& t : FSessionThreads) n += t->Channel ? 1 : 0;
  return n;
}

}  // namespace zev
