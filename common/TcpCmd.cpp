// The console daemon: listening, connection opening and closing, the history and
// the pushes to all connections. The commands are in TcpCmdCommands.cpp.
#include "common/TcpCmd.h"

#include <asio/post.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "common/ksLib2.h"

namespace zev {
namespace {

constexpr const char* kRefusal = "You are not allowed to communicate with this service!\r\n\r\n";
constexpr const char* kBusy = "Too many connections. Please try again later.\r\n";

uint16_t ParsePort(const std::string& text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || stop != end || value > 65535)
    throw std::runtime_error("Invalid console port '" + text + "'");
  return static_cast<uint16_t>(value);
}

asio::ip::address_v4 ParseAddr(const std::string& text) {
  asio::error_code ec;
  const asio::ip::address_v4 addr = asio::ip::make_address_v4(text, ec);
  if (ec) throw std::runtime_error("Invalid console address '" + text + "'");
  return addr;
}

// "hh:nn:ss" of the time between two moments; the hours wrap at 24 as in a time of
// day, and a clock that went back counts as no time.
std::string DurationText(TimePoint from, TimePoint to) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
  const long long s = std::max<long long>(secs, 0);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", s / 3600 % 24, s / 60 % 60, s % 60);
  return buf;
}

}  // namespace

TTcpDaemon::TTcpDaemon(asio::io_context& ctx)
    : FCtx(ctx), FWork(asio::make_work_guard(ctx)), FAcceptor(ctx), FAcceptRetry(ctx) {}

TTcpDaemon::~TTcpDaemon() {
  FAlive.reset();
  asio::error_code ignored;
  FAcceptRetry.cancel();
  FAcceptor.close(ignored);
  // Detached connections report nothing: the callbacks may belong to objects that
  // are already being torn down.
  for (const auto& client : FClients) client->Detach();
  FClients.clear();
}

uint16_t TTcpDaemon::LocalPort() const {
  asio::error_code ec;
  const asio::ip::tcp::endpoint local = FAcceptor.local_endpoint(ec);
  return ec ? 0 : local.port();
}

void TTcpDaemon::Start() {
  const asio::ip::tcp::endpoint endpoint(ParseAddr(FAddr), ParsePort(FPort));
  asio::error_code ignored;
  FAcceptRetry.cancel();
  FAcceptor.close(ignored);
  try {
    FAcceptor.open(endpoint.protocol());
    FAcceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    FAcceptor.bind(endpoint);
    FAcceptor.listen();
  } catch (...) {
    FAcceptor.close(ignored);
    throw;
  }
  AcceptNext();
  Display("Waiting for clients...");
}

void TTcpDaemon::Stop() {
  asio::error_code ignored;
  FAcceptRetry.cancel();
  FAcceptor.close(ignored);
  const auto clients = FClients;  // each Close removes its connection from the list
  for (const auto& client : clients) client->Close();
}

void TTcpDaemon::AcceptNext() {
  FAcceptor.async_accept([this, alive = std::weak_ptr<char>(FAlive)](const asio::error_code& ec,
                                                                     asio::ip::tcp::socket socket) {
    if (alive.expired()) return;  // the socket closes as it goes out of scope
    OnAccept(ec, std::move(socket));
  });
}

void TTcpDaemon::OnAccept(const asio::error_code& ec, asio::ip::tcp::socket socket) {
  if (ec == asio::error::operation_aborted) return;  // listening socket closed
  if (ec) {
    Display(std::string("Server exception occured: ") + ec.category().name() + ": " + ec.message());
    RetryAcceptLater();
    return;
  }
  if (FClients.size() >= kMaxClients) {
    // Turned away before it costs the buffers of a connection; said once per spell,
    // so a flood of peers is no flood of log lines.
    asio::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(std::string_view(kBusy)), ignored);
    socket.close(ignored);
    if (!FTurningAway)
      Log("Console: " + std::to_string(kMaxClients) +
          " connections open; further peers are turned away until one closes");
    FTurningAway = true;
    if (FAcceptor.is_open()) AcceptNext();
    return;
  }
  FTurningAway = false;
  TTcpClientOwner& owner = *this;
  auto client = std::make_shared<TTcpSrvClient>(std::move(socket), owner);
  FClients.push_back(client);
  OpenConnection(*client);
  if (FAcceptor.is_open()) AcceptNext();
}

// An accept error such as running out of descriptors repeats at once; accepting
// again straight away would keep the service thread busy in this loop.
void TTcpDaemon::RetryAcceptLater() {
  FAcceptRetry.expires_after(std::chrono::milliseconds(100));
  FAcceptRetry.async_wait([this, alive = std::weak_ptr<char>(FAlive)](const asio::error_code& ec) {
    if (alive.expired() || ec) return;
    if (FAcceptor.is_open()) AcceptNext();
  });
}

void TTcpDaemon::OpenConnection(TTcpSrvClient& client) {
  client.LogState = 0;
  Display("Client connecting: " + client.PeerAddr());
  client.ConnectTime = Now();
  const bool admitted = IsAddressAllowed(client.PeerAddr(), FAllowedRemIP);
  if (!admitted) client.Send(kRefusal);
  client.Send(FBanner + "\r\n");  // a refused peer gets the banner too, then the close
  client.StartReading();
  if (!admitted) client.CloseWhenSent();
}

void TTcpDaemon::SendToAllClients(const std::string& msg) {
  if (std::this_thread::get_id() == FServiceThread) {
    Broadcast(msg);
    return;
  }
  asio::post(FCtx, [this, alive = std::weak_ptr<char>(FAlive), msg] {
    if (!alive.expired()) Broadcast(msg);
  });
}

void TTcpDaemon::Broadcast(const std::string& msg) {
  // One line out per call, so the history holds MaxRemLogLines + 1 lines at most.
  if (!FLogList.empty() && static_cast<int64_t>(FLogList.size()) > FMaxRemLogLines)
    FLogList.pop_front();
  const bool isNote = !msg.empty() && msg[0] == '#';
  if (!msg.empty() && !isNote) FLogList.push_back(msg);
  if (FClients.empty()) return;  // the usual case: every line comes here
  const std::string plain = msg + "\r\n";
  const std::string tagged = isNote ? plain : "A:" + plain;
  const auto clients = FClients;  // a connection past its output cap leaves the list
  for (auto it = clients.rbegin(); it != clients.rend(); ++it)
    (*it)->Send((*it)->LogState == 1 ? tagged : plain);
}

void TTcpDaemon::SendToClients(int32_t SocketID, const std::string& msg) {
  const auto clients = FClients;
  for (const auto& client : clients)
    if (client->SocketID() == SocketID)
      client->Send(client->LogState == 1 ? "#" + msg + "\r\n" : msg + "\r\n");
}

void TTcpDaemon::Display(const std::string& msg) const {
  if (FOnDisplay) FOnDisplay(msg);
}

// Posted: the log echoes each line to this daemon, so a line written from inside an
// echo would enter the log again while it is busy.
void TTcpDaemon::Log(const std::string& text) {
  asio::post(FCtx, [alive = std::weak_ptr<char>(FAlive), text] {
    if (!alive.expired()) WriteLog(text);
  });
}

void TTcpDaemon::ClientLine(TTcpSrvClient& client) {
  Display("Received from " + client.PeerAddr() + ": '" + client.RcvdLine + "'");
  client.ParamCount = SplitConsoleParams(client.RcvdLine, client.Param);
  if (client.ParamCount > 0) ExecuteCommand(client);
}

void TTcpDaemon::ClientError(TTcpSrvClient& /*client*/, const std::string& errorClass,
                             const std::string& message) {
  Display("Client exception occured: " + errorClass + ": " + message);
}

void TTcpDaemon::ClientClosed(TTcpSrvClient& client) {
  Display("Client disconnecting: " + client.PeerAddr() +
          "   Duration: " + DurationText(client.ConnectTime, Now()));
  if (client.OutputOverrun())
    Log("Console: " + client.PeerAddr() + ":" + std::to_string(client.PeerPort()) +
        " dropped: it left more than " + std::to_string(TTcpSrvClient::kMaxPendingOutput) +
        " bytes of output unread");
  std::erase_if(FClients, [&](const auto& c) { return c.get() == &client; });
}

}  // namespace zev
