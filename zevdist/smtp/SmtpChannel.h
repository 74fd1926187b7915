// SmtpChannel: the socket of one SMTP connection, read as lines and
// written as replies, with blocking calls that give up after the idle timeout.
//
// Threads: owned by the listener, used only by the thread that serves the
// connection; RequestStop alone may be called from another thread. The channel
// runs the io_context it is given on that one thread, and nothing else uses that
// context meanwhile, so no completion handler ever runs beside the session. A
// stop request may leave a handler in the context: whoever reuses the context
// polls it once before the channel goes. A pause waits on the context's timer, so
// other sessions, each on its own thread and context, never wait for it.
// Trust: nothing from the peer. Command lines are bounded in length (an over-long
// line is dropped whole and reported once) and in time: a line begun must end within
// the idle timeout, however the peer paces its bytes; message text comes in pieces
// of bounded size, so a text line may be of any length; every read and write is
// bounded in time, and reads also by the deadline the session sets.
// Failure: the read functions say why no line came (timeout, peer gone, stop);
// Flush returns false when the peer did not take the replies in time, and the
// channel then counts as closed. Nothing throws except on allocation failure.
#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

namespace zev {

enum class TLineRead {
  Line,     // a complete line within the limit
  TooLong,  // a line over the limit ended; its bytes are gone
  Timeout,  // nothing arrived within the idle timeout
  Closed,   // the peer closed the connection, or it broke
  Stopped,  // the listener is shutting down
};

class TSmtpChannel {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // io: the serving thread's event loop; it must outlive the channel.
  TSmtpChannel(asio::io_context& io, Duration idleTimeout);
  TSmtpChannel(const TSmtpChannel&) = delete;
  TSmtpChannel& operator=(const TSmtpChannel&) = delete;

  // The socket to accept the connection into.
  asio::ip::tcp::socket& Socket() { return FSocket; }

  // Any thread: a pending read, or the next one, ends with Stopped.
  void RequestStop() noexcept;

  Duration IdleTimeout() const { return FIdleTimeout; }
  // Before the session begins.
  void SetIdleTimeout(Duration idleTimeout) { FIdleTimeout = idleTimeout; }
  // Reads wait no longer than this moment, however often the peer sends a byte; a
  // wait that reaches it ends with Timeout. TimePoint::max() lifts it.
  using TimePoint = std::chrono::steady_clock::time_point;
  void SetDeadline(TimePoint deadline) { FDeadline = deadline; }
  bool DeadlinePassed() const { return std::chrono::steady_clock::now() >= FDeadline; }

  // A command line: ends at LF, a CR right before it is dropped. maxOctets counts
  // the line with its line end. Pending replies are sent before waiting for input.
  // Once a line has begun, it must end within the idle timeout (else Timeout, with
  // InLine() true).
  TLineRead ReadCommandLine(std::string& line, size_t maxOctets);
  // Bytes of a command line that has not ended are waiting.
  bool InLine() const { return FSkipping || FInPos < FIn.size(); }
  // A piece of message text, its line end included: the rest of the current line
  // through its CR LF when that ends within maxOctets (> 1), else the next maxOctets
  // octets of the line - one fewer when the last is a CR, which may begin the line
  // end. So a piece ends with CR LF exactly when it ends its line. Only CR LF ends a
  // line; a bare CR or LF stays in it.
  TLineRead ReadText(std::string& piece, size_t maxOctets);

  // Queues one reply line; CR LF is added.
  void Reply(std::string_view line);
  // Sends the queued replies, then waits for the time given on the event loop's
  // timer: Line when it passed, Stopped when a stop request cut it short, Closed when
  // the replies did not go out.
  TLineRead Pause(Duration time);
  // Sends the queued replies; false when they did not go out within the timeout.
  bool Flush();
  bool Flush(Duration timeout);
  // Ends the connection after the replies sent so far; reads and drops the peer's
  // input for up to linger meanwhile, so those replies are not lost to a reset.
  void Close(Duration linger = std::chrono::seconds(1));

 private:
  TLineRead Fill(TimePoint deadline);
  bool RunUntil(const bool& done, Duration timeout);

  asio::io_context& FIo;
  asio::ip::tcp::socket FSocket;
  asio::steady_timer FTimer;  // the pauses
  Duration FIdleTimeout;
  TimePoint FDeadline = TimePoint::max();
  std::string FIn;  // received and not yet taken, from FInPos on
  size_t FInPos = 0;
  std::string FOut;  // replies not yet sent
  std::array<char, 16384> FChunk{};
  bool FSkipping = false;  // the rest of an over-long line is being dropped
  bool FReading = false;   // a read is pending (only the stop handler cancels it)
  bool FPausing = false;   // a pause is running (the same)
  bool FBroken = false;    // a write failed: nothing more goes in or out
  std::atomic<bool> FStop{false};
};

}  // namespace zev
