#include "zevdist/smtp/SmtpSession.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <utility>

#include "common/zevGlobalConfig.h"
#include "platform/Ascii.h"
#include "platform/AnsiCodePage.h"
#include "platform/Utf16.h"
#include "zevdist/smtp/SmtpDataReader.h"
#include "zevdist/smtp/SmtpPath.h"

namespace zev {
namespace {

constexpr std::string_view kNoSizeLimitReply =
    "552 5.3.4 Error: no mail is taken while the message size limit is 0";

// RFC 5321 limits: a command line holds at most 512 octets with its CR LF, and a
// server need take no more than this many recipients per message.
constexpr size_t kMaxCommandLine = 512;
constexpr size_t kMaxRecipients = 1000;

}  // namespace

TSmtpSession::TSmtpSession(TSmtpChannel& channel, TSmtpContext context,
                           const TSmtpReceiptHandler& receipt, std::string serverName,
                           const TGlobalConfigSource& config, Duration errorDelayStep)
    : FChannel(channel),
      FContext(std::move(context)),
      FReceipt(receipt),
      FServerName(std::move(serverName)),
      FConfig(config),
      FTrace(FContext.PeerIp, FContext.Binding),
      FLimits(errorDelayStep) {}

void TSmtpSession::Run() noexcept {
  try {
    Answer("220 " + FServerName + " Welcome to the Zevlink SMTP Server");
    for (;;) {
      std::string line;
      const TLineRead read = FChannel.ReadCommandLine(line, kMaxCommandLine);
      TNext next = TNext::Continue;
      if (read == TLineRead::TooLong) {
        next = Refuse("500 5.5.2 Line too long");
      } else if (read != TLineRead::Line) {
        if (read == TLineRead::Timeout && FChannel.InLine()) FEnd = TEnd::SlowLine;
        next = Goodbye(read);
      } else {
        try {
          next = Handle(line);
        } catch (const std::exception&) {
          Answer("500 5.0.0 Unknown Internal Error");
        }
        FVerb = "-";
      }
      if (next == TNext::Close) return;
    }
  } catch (...) {
    // Nothing may leave the connection's thread; its owner closes the channel.
  }
}

TSmtpSession::TNext TSmtpSession::Handle(const std::string& line) {
  static const struct {
    const char* Verb;
    THandler Handler;
    bool Junk;  // moves no mail forward (a greeting only counts when repeated)
  } kCommands[] = {
      {"HELO", &TSmtpSession::Helo, true},  {"EHLO", &TSmtpSession::Ehlo, true},
      {"MAIL", &TSmtpSession::Mail, false}, {"RCPT", &TSmtpSession::Rcpt, false},
      {"DATA", &TSmtpSession::Data, false}, {"RSET", &TSmtpSession::Rset, true},
      {"NOOP", &TSmtpSession::Noop, true},  {"VRFY", &TSmtpSession::Vrfy, true},
      {"QUIT", &TSmtpSession::Quit, false},
  };
  const std::string_view text(line);
  const size_t blank = text.find(' ');
  const std::string_view verb = text.substr(0, blank);
  const std::string_view arg = blank == std::string_view::npos ? "" : text.substr(blank + 1);
  FVerb = TSmtpTrace::LoggedVerb(verb);
  for (const auto& c : kCommands) {
    if (!EqualsIgnoreCase(verb, c.Verb)) continue;
    if (c.Junk && TooMuchJunk()) return TNext::Close;
    return (this->*c.Handler)(arg);
  }
  if (TooMuchJunk()) return TNext::Close;
  Answer("500 5.5.2 Syntax Error");
  return TNext::Continue;
}

// Each command that moves no mail forward counts: a client sending nothing else
// would otherwise hold one of the sessions for ever, never idle long enough for
// the idle timeout.
bool TSmtpSession::TooMuchJunk() {
  if (!FLimits.JunkOverLimit()) return false;
  FEnd = TEnd::TooMuchJunk;
  Answer("421 4.7.0 " + FServerName + " Error: too many commands that move no mail");
  return true;
}

void TSmtpSession::Answer(std::string_view reply, bool traced) {
  if (!traced) FTrace.Replied(FVerb, reply);
  FChannel.Reply(reply);
}

// Answers a refused command with reply, held back once the client has failed often,
// and closes the session when it has failed too often.
TSmtpSession::TNext TSmtpSession::Refuse(std::string_view reply, bool traced) {
  if (const auto delay = FLimits.Error(); delay > Duration::zero()) {
    const TLineRead paused = FChannel.Pause(delay);
    if (paused != TLineRead::Line) return Goodbye(paused);
  }
  Answer(reply, traced);
  if (!FLimits.ErrorsExhausted()) return TNext::Continue;
  FEnd = TEnd::TooManyErrors;
  Answer("421 4.7.0 " + FServerName + " Error: too many errors");
  return TNext::Close;
}

TSmtpSession::TNext TSmtpSession::Helo(std::string_view arg) {
  if (TrimSpaceTab(arg).empty()) {
    Answer("501 5.5.4 Syntax: HELO hostname");
    return TNext::Continue;
  }
  ResetTransaction();
  FGreeted = true;
  Answer("250 " + FServerName);
  return TNext::Continue;
}

TSmtpSession::TNext TSmtpSession::Ehlo(std::string_view arg) {
  if (TrimSpaceTab(arg).empty()) {
    Answer("501 5.5.4 Syntax: EHLO hostname");
    return TNext::Continue;
  }
  ResetTransaction();
  FGreeted = true;
  std::vector<std::string> lines = {FServerName, "8BITMIME", "ENHANCEDSTATUSCODES", "PIPELINING",
                                     "SMTPUTF8"};
  // "SIZE 0" would promise no limit at all; without a limit no mail is taken.
  if (const int64_t limit = MessageSizeLimit(); limit > 0)
    lines.push_back("SIZE " + std::to_string(limit));
  for (size_t i = 0; i < lines.size(); ++i)
    Answer((i + 1 < lines.size() ? "250-" : "250 ") + lines[i]);
  return TNext::Continue;
}

TSmtpSession::TNext TSmtpSession::Mail(std::string_view arg) {
  std::string sender;
  std::string_view params;
  int64_t declaredSize = 0;
  if (!FGreeted) return Refuse("503 5.5.1 Error: send HELO/EHLO first");
  if (FHasSender) return Refuse("503 5.5.1 Error: nested MAIL command");
  if (!ParsePath(arg, "FROM:", sender, params))
    return Refuse("501 5.5.4 Syntax: MAIL FROM:<address>");
  if (const std::string bad = CheckMailParams(params, declaredSize); !bad.empty())
    return Refuse("555 5.5.4 Unsupported option: " + bad);
  // The mail file does not keep the sender (only the trace does), so only its
  // encoding matters.
  if (!IsValidUtf8(sender)) return Refuse("553 5.1.7 Sender address is not valid UTF-8");
  const int64_t limit = MessageSizeLimit();
  if (limit <= 0) {
    FNoSizeLimit = true;
    return Refuse(kNoSizeLimitReply);
  }
  if (declaredSize > limit)
    return Refuse("552 5.3.4 Message size exceeds fixed maximum message size");
  FHasSender = true;
  FSender = std::move(sender);
  Answer("250 2.1.0 Ok");
  return TNext::Continue;
}

TSmtpSession::TNext TSmtpSession::Rcpt(std::string_view arg) {
  std::string recipient;
  std::string_view params;
  if (!FHasSender) return Refuse("503 5.5.1 Error: need MAIL command");
  if (!ParsePath(arg, "TO:", recipient, params) || recipient.empty())
    return Refuse("501 5.1.3 Bad recipient address syntax");
  if (!params.empty()) return Refuse("555 5.5.4 Unsupported option: " + std::string(params));
  switch (CheckAddressText(recipient)) {
    case TAddressText::NotUtf8:
      return Refuse("553 5.1.3 Recipient address is not valid UTF-8");
    case TAddressText::NotInCodePage:
      // Changed to fit, the address would reach somebody else, or nobody.
      return Refuse("553 5.6.7 Recipient address has characters this gateway cannot carry (" +
                    AnsiCodePageName() + " only)");
    case TAddressText::Ok:
      break;
  }
  if (FRecipients.size() >= kMaxRecipients) {
    // A client with a long list sends the rest in another transaction; only far
    // more than that is an error.
    if (++FOverflow > kMaxRecipients) return Refuse("452 4.5.3 Error: too many recipients");
    Answer("452 4.5.3 Error: too many recipients");
    return TNext::Continue;
  }
  FRecipients.push_back(std::move(recipient));
  Answer("250 2.1.5 Ok");
  return TNext::Continue;
}

TSmtpSession::TNext TSmtpSession::Data(std::string_view arg) {
  if (!FHasSender) return Refuse("503 5.5.1 Error: need MAIL command");
  if (FRecipients.empty()) return Refuse("503 5.5.1 Error: need RCPT command");
  if (!TrimSpaceTab(arg).empty()) return Refuse("501 5.5.4 Syntax: DATA");
  // The limit may have been taken away since MAIL.
  const int64_t limit = MessageSizeLimit();
  if (limit <= 0) {
    FNoSizeLimit = true;
    ResetTransaction();
    return Refuse(kNoSizeLimitReply);
  }
  Answer("354 End data with <CR><LF>.<CR><LF>");
  FChannel.SetDeadline(std::chrono::steady_clock::now() + kDataTimeouts * FChannel.IdleTimeout());
  TSmtpDataReader data(FChannel, limit);
  TSmtpTransactionTrace trace;
  trace.Sender = FSender;
  trace.Recipients = FRecipients.size();
  const bool stored = Store(data, trace.FileName);
  const bool late = FChannel.DeadlinePassed();
  FChannel.SetDeadline(TSmtpChannel::TimePoint::max());
  ResetTransaction();
  if (data.Ending() != TLineRead::Line) {
    if (data.Ending() == TLineRead::Timeout && late) FEnd = TEnd::SlowData;
    return Goodbye(data.Ending());
  }
  trace.Size = data.Received();
  if (data.Failure() == TSmtpDataReader::TFailure::TooBig)
    trace.Reply = "552 5.3.4 Message size exceeds fixed maximum message size";
  else if (!stored)
    trace.Reply = "451 4.3.0 Error: message not stored, try again later";
  else
    trace.Reply = "250 2.0.0 Ok: message accepted";
  // Written before the reply goes out: a mail the client was told is taken has
  // its line, however soon the daemon ends.
  FTrace.Transaction(trace);
  if (!stored) return Refuse(trace.Reply, true);
  FLimits.Stored();
  Answer(trace.Reply, true);
  return TNext::Continue;
}

// Hands the data to the receipt handler and reads whatever it left, so the
// dialogue stays in step however the handler ended. True when the message is
// stored whole.
bool TSmtpSession::Store(TSmtpDataReader& data, std::string& fileName) {
  bool stored = false;
  try {
    stored = FReceipt(FContext, data, FRecipients, fileName);
  } catch (const std::exception&) {
    stored = false;
  }
  data.Drain();
  return stored && data.Complete();
}

TSmtpSession::TNext TSmtpSession::Rset(std::string_view arg) {
  if (!TrimSpaceTab(arg).empty()) {
    Answer("501 5.5.4 Syntax: RSET");
    return TNext::Continue;
  }
  ResetTransaction();
  Answer("250 2.0.0 Ok");
  return TNext::Continue;
}

TSmtpSession::TNext TSmtpSession::Noop(std::string_view) {
  Answer("250 2.0.0 Ok");
  return TNext::Continue;
}

TSmtpSession::TNext TSmtpSession::Vrfy(std::string_view arg) {
  if (TrimSpaceTab(arg).empty())
    Answer("501 5.5.4 Syntax: VRFY address");
  else
    Answer("252 2.5.2 Cannot VRFY user, but will accept message and attempt delivery");
  return TNext::Continue;
}

TSmtpSession::TNext TSmtpSession::Quit(std::string_view) {
  Answer("221 2.0.0 Bye");
  return TNext::Close;
}

// The connection gave out: after a timeout or at shutdown the peer is told why.
TSmtpSession::TNext TSmtpSession::Goodbye(TLineRead why) {
  if (why == TLineRead::Timeout) {
    if (FEnd == TEnd::Other) FEnd = TEnd::Idle;
    Answer("421 4.4.2 " + FServerName + " Error: timeout exceeded");
  } else if (why == TLineRead::Stopped) {
    Answer("421 4.3.2 " + FServerName + " Service shutting down, closing channel");
  }
  return TNext::Close;
}

// The limit on a message: MaxFileSize kilobytes, as the distributor refuses a mail
// file whose message is larger; 0 when MaxFileSize is not positive, and then the
// distributor takes no mail at all.
int64_t TSmtpSession::MessageSizeLimit() const {
  const auto config = FConfig ? FConfig() : nullptr;
  return config && config->MaxFileSize > 0 ? int64_t{config->MaxFileSize} * 1024 : 0;
}

void TSmtpSession::ResetTransaction() {
  FHasSender = false;
  FSender.clear();
  FRecipients.clear();
  FOverflow = 0;
}

}  // namespace zev
