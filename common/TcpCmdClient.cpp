// One console connection: line framing of the input, bounded non-blocking output.
#include "common/TcpCmdClient.h"

#include <asio/post.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/AnsiCodePage.h"

namespace zev {
namespace {

// The peer went away or we closed the socket ourselves: an ordinary end.
bool IsOrdinaryEnd(const asio::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::operation_aborted;
}

// Operators' terminals speak the ANSI code page, the gateway's text is UTF-8. Should
// the code page be one the system cannot convert, the bytes pass unchanged rather
// than the connection failing.
std::string FromWire(std::string_view bytes) {
  try {
    return AnsiToUtf8(bytes);
  } catch (const std::exception&) {
    return std::string(bytes);
  }
}

std::string ToWire(std::string_view text) {
  try {
    return Utf8ToAnsi(text);
  } catch (const std::exception&) {
    return std::string(text);
  }
}

}  // namespace

TTcpSrvClient::TTcpSrvClient(asio::ip::tcp::socket socket, TTcpClientOwner& owner)
    : FSocket(std::move(socket)), FOwner(&owner) {
  asio::error_code ec;
  const asio::ip::tcp::endpoint peer = FSocket.remote_endpoint(ec);
  if (!ec) {
    FPeerAddr = peer.address().to_string();
    FPeerPort = peer.port();
  }
  FSocketID = static_cast<int32_t>(FSocket.native_handle());
}

TTcpSrvClient::~TTcpSrvClient() = default;

void TTcpSrvClient::StartReading() {
  if (FOpen) ReadNext();
}

void TTcpSrvClient::ReadNext() {
  FSocket.async_read_some(
      asio::buffer(FReadBuffer),
      [self = shared_from_this()](const asio::error_code& ec, size_t n) { self->OnRead(ec, n); });
}

void TTcpSrvClient::OnRead(const asio::error_code& ec, size_t bytes) {
  if (!FOpen) return;  // closed or detached while the read was pending
  if (ec) {
    Fail(ec);
    return;
  }
  if (!FClosing) {
    // A line end may straddle two reads, so the search backs up one byte.
    const size_t searchFrom = FInput.empty() ? 0 : FInput.size() - 1;
    FInput.append(FReadBuffer, bytes);
    TakeLines(searchFrom);
  }
  if (FOpen) ReadNext();  // also while closing, to notice the peer's end
}

void TTcpSrvClient::TakeLines(size_t searchFrom) {
  size_t start = 0;
  for (;;) {
    const size_t end = FInput.find("\r\n", std::max(start, searchFrom));
    if (end == std::string::npos) break;
    const std::string_view raw(FInput.data() + start, end - start);
    start = end + 2;
    if (raw.size() > kMaxLineLength) continue;  // overlong: thrown away unanswered
    RcvdLine = EditReceivedLine(FromWire(raw));
    FOwner->ClientLine(*this);
    if (!Connected()) {
      FInput.clear();
      return;
    }
  }
  FInput.erase(0, start);
  if (FInput.size() > kMaxLineLength) FInput.clear();  // collecting starts afresh
}

void TTcpSrvClient::Send(std::string_view text) {
  if (!Connected()) return;
  const std::string bytes = ToWire(text);
  if (FPendingOutput.size() + FWritingOutput.size() + bytes.size() > kMaxPendingOutput) {
    FOverrun = true;
    Close();  // the peer does not read; it must not grow our memory
    return;
  }
  FPendingOutput.append(bytes);
  if (!FWriting) WriteNext();
}

void TTcpSrvClient::WriteNext() {
  if (FPendingOutput.empty()) {
    if (FClosing) Close();
    return;
  }
  FWritingOutput.swap(FPendingOutput);
  FPendingOutput.clear();
  FWriting = true;
  asio::async_write(
      FSocket, asio::buffer(FWritingOutput),
      [self = shared_from_this()](const asio::error_code& ec, size_t) { self->OnWritten(ec); });
}

void TTcpSrvClient::OnWritten(const asio::error_code& ec) {
  FWriting = false;
  if (!FOpen) return;
  if (ec) {
    Fail(ec);
    return;
  }
  FWritingOutput.clear();
  WriteNext();
}

void TTcpSrvClient::CloseWhenSent() {
  if (!Connected()) return;
  FClosing = true;
  if (FWriting) return;  // OnWritten closes when the queue has run dry
  // Nothing to write: close after the events already pending have been handled.
  asio::post(FSocket.get_executor(), [self = shared_from_this()] { self->Close(); });
}

void TTcpSrvClient::Close() {
  if (!FOpen) return;
  FOpen = false;
  asio::error_code ignored;
  FSocket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  FSocket.close(ignored);
  FPendingOutput.clear();
  FInput.clear();
  if (FOwner) FOwner->ClientClosed(*this);
}

void TTcpSrvClient::Detach() {
  FOwner = nullptr;
  Close();
}

void TTcpSrvClient::Fail(const asio::error_code& ec) {
  if (!IsOrdinaryEnd(ec) && FOwner) FOwner->ClientError(*this, ec.category().name(), ec.message());
  Close();
}

}  // namespace zev
