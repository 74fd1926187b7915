#include "zevdist/smtp/SmtpChannel.h"

#include <algorithm>

#include <asio/post.hpp>
#include <asio/write.hpp>

namespace zev {

TSmtpChannel::TSmtpChannel(asio::io_context& io, Duration idleTimeout)
    : FIo(io), FSocket(io), FTimer(io), FIdleTimeout(idleTimeout) {}

void TSmtpChannel::RequestStop() noexcept {
  FStop = true;
  // Runs on the connection's thread the next time it waits. Only a read is
  // cancelled: a reply being written (the closing 421 itself) must go out.
  try {
    asio::post(FIo, [this] {
      std::error_code ignored;
      if (FReading) FSocket.cancel(ignored);
      if (FPausing) FTimer.cancel(ignored);
    });
  } catch (...) {
    // The session then sees the stop when its current wait ends.
  }
}

TLineRead TSmtpChannel::ReadCommandLine(std::string& line, size_t maxOctets) {
  // A peer that drips a byte now and then is never idle; the line's own deadline
  // bounds it.
  TimePoint lineDeadline = TimePoint::max();
  for (;;) {
    if (FStop) return TLineRead::Stopped;
    const std::string_view avail(FIn.data() + FInPos, FIn.size() - FInPos);
    const size_t end = avail.find('\n');
    if (end != std::string_view::npos) {
      const size_t length = end > 0 && avail[end - 1] == '\r' ? end - 1 : end;
      const bool tooLong = FSkipping || end + 1 > maxOctets;
      if (!tooLong) line.assign(avail.substr(0, length));
      FInPos += end + 1;
      FSkipping = false;
      return tooLong ? TLineRead::TooLong : TLineRead::Line;
    }
    if (avail.size() >= maxOctets) {
      // Too long already: drop what came so far, but keep a last CR, whose LF may
      // be the next byte to arrive.
      const size_t keep = avail.back() == '\r' ? 1 : 0;
      FIn.erase(0, FIn.size() - keep);
      FInPos = 0;
      FSkipping = true;
    }
    if (InLine() && lineDeadline == TimePoint::max())
      lineDeadline = std::chrono::steady_clock::now() + FIdleTimeout;
    const TLineRead filled = Fill(std::min(FDeadline, lineDeadline));
    if (filled != TLineRead::Line) return filled;
  }
}

TLineRead TSmtpChannel::ReadText(std::string& piece, size_t maxOctets) {
  for (;;) {
    if (FStop) return TLineRead::Stopped;
    const std::string_view avail(FIn.data() + FInPos, FIn.size() - FInPos);
    const size_t end = avail.find("\r\n");
    size_t take = 0;
    if (end != std::string_view::npos && end + 2 <= maxOctets) {
      take = end + 2;
    } else if (avail.size() >= maxOctets) {
      take = avail[maxOctets - 1] == '\r' ? maxOctets - 1 : maxOctets;
    }
    if (take > 0) {
      piece.assign(avail.substr(0, take));
      FInPos += take;
      return TLineRead::Line;
    }
    const TLineRead filled = Fill(FDeadline);
    if (filled != TLineRead::Line) return filled;
  }
}

// Waits for more input, after sending what is queued: a client that pipelines
// gets all replies to a group at once, and nobody waits for a reply held back.
TLineRead TSmtpChannel::Fill(TimePoint deadline) {
  if (!Flush()) return TLineRead::Closed;
  if (FStop) return TLineRead::Stopped;
  FIn.erase(0, FInPos);
  FInPos = 0;
  Duration wait = FIdleTimeout;
  if (deadline != TimePoint::max()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= Duration::zero()) return TLineRead::Timeout;
    wait = std::min<Duration>(wait, left);
  }
  std::error_code error;
  size_t received = 0;
  bool done = false;
  FReading = true;
  FSocket.async_read_some(asio::buffer(FChunk), [&](const std::error_code& e, size_t n) {
    error = e;
    received = n;
    done = true;
  });
  const bool inTime = RunUntil(done, wait);
  FReading = false;
  if (received > 0) {  // bytes that arrived count, even beside a stop or a timeout
    FIn.append(FChunk.data(), received);
    return TLineRead::Line;
  }
  if (FStop) return TLineRead::Stopped;
  return inTime ? TLineRead::Closed : TLineRead::Timeout;
}

// Runs the channel's own context until the operation is done or the timeout has
// passed; then the operation is cancelled and run to its end. True when in time.
bool TSmtpChannel::RunUntil(const bool& done, Duration timeout) {
  FIo.restart();
  FIo.run_for(timeout);
  if (done) return true;
  std::error_code ignored;
  FSocket.cancel(ignored);
  FIo.restart();
  FIo.run();
  return false;
}

void TSmtpChannel::Reply(std::string_view line) {
  FOut.append(line);
  FOut.append("\r\n");
}

TLineRead TSmtpChannel::Pause(Duration time) {
  if (!Flush()) return TLineRead::Closed;
  if (FStop) return TLineRead::Stopped;
  bool done = false;
  FTimer.expires_after(time);
  FTimer.async_wait([&](const std::error_code&) { done = true; });
  FPausing = true;
  FIo.restart();
  // Nothing else waits on this context meanwhile; a stop request's handler runs in
  // here and cancels the timer.
  while (!done && FIo.run_one() > 0) {
  }
  FPausing = false;
  return FStop ? TLineRead::Stopped : TLineRead::Line;
}

bool TSmtpChannel::Flush() { return Flush(FIdleTimeout); }

bool TSmtpChannel::Flush(Duration timeout) {
  if (FBroken) return false;
  if (FOut.empty()) return true;
  std::error_code error;
  bool done = false;
  asio::async_write(FSocket, asio::buffer(FOut), [&](const std::error_code& e, size_t) {
    error = e;
    done = true;
  });
  const bool inTime = RunUntil(done, timeout);
  FOut.clear();
  if (!inTime || error) FBroken = true;
  return !FBroken;
}

void TSmtpChannel::Close(Duration linger) {
  std::error_code ignored;
  FSocket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  // Closing with unread input makes the kernel reset the connection, and a reset
  // can destroy the last reply before the peer reads it; so read on a little,
  // until the peer closes its side or the linger time is up.
  const auto until = std::chrono::steady_clock::now() + linger;
  while (FSocket.is_open() && std::chrono::steady_clock::now() < until) {
    std::error_code error;
    size_t received = 0;
    bool done = false;
    FSocket.async_read_some(asio::buffer(FChunk), [&](const std::error_code& e, size_t n) {
      error = e;
      received = n;
      done = true;
    });
    if (!RunUntil(done, until - std::chrono::steady_clock::now()) || error || received == 0) break;
  }
  FSocket.close(ignored);
}

}  // namespace zev
