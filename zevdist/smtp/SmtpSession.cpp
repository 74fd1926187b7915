#include "zevdist/smtp/SmtpSession.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <utility>

#include "common/zevGlobalConfig.h"
#include "platform/Ascii.h"
#include "zevdist/smtp/SmtpDataReader.h"

namespace zev {
namespace {

// RFC 5321 limits: a command line holds at most 512 octets with its CR LF, and a
// server need take no more than this many recipients per message.
constexpr size_t kMaxCommandLine = 512;
constexpr size_t kMaxRecipients = 1000;
// NOOP, RSET and VRFY move no mail; a client that sends nothing else would hold its
// slot for good, so past this many without a stored message it is sent away.
constexpr int kMaxJunkCommands = 100;

// An address goes into a line of the mail file, so it may hold no control
// characters (CR, LF and the like) and no angle brackets.
bool IsCleanAddress(std::string_view address) {
  for (const char c : address) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '<' || c == '>') return false;
  }
  return true;
}

// Parses "FROM:<path> params" (keyword "FROM:" or "TO:"): the address alone, with
// a source route dropped, and the parameter text. A missing bracket pair is
// tolerated, as many clients send one. False on a syntax error.
bool ParsePath(std::string_view arg, std::string_view keyword, std::string& address,
               std::string_view& params) {
  if (!StartsWithIgnoreCase(arg, keyword)) return false;
  std::string_view rest = TrimSpaceTab(arg.substr(keyword.size()));
  std::string_view path;
  if (rest.starts_with('<')) {
    const size_t close = rest.find('>');
    if (close == std::string_view::npos) return false;
    path = rest.substr(1, close - 1);
    params = rest.substr(close + 1);
    if (!params.empty() && params.front() != ' ') return false;
  } else {
    const size_t blank = rest.find(' ');
    path = rest.substr(0, blank);
    params = blank == std::string_view::npos ? std::string_view() : rest.substr(blank);
  }
  if (path.starts_with('@')) {  // "@relay1,@relay2:user@domain"
    const size_t colon = path.find(':');
    if (colon == std::string_view::npos) return false;
    path.remove_prefix(colon + 1);
  }
  params = TrimSpaceTab(params);
  if (!IsCleanAddress(path)) return false;
  address.assign(path);
  return true;
}

// Checks the MAIL parameters this server knows (SIZE, BODY); the declared size goes
// to *size. Returns the name of the first unknown or malformed one, or "" when all
// are fine.
std::string CheckMailParams(std::string_view params, int64_t& size) {
  while (!(params = TrimSpaceTab(params)).empty()) {
    const size_t blank = params.find(' ');
    const std::string_view item = params.substr(0, blank);
    params = blank == std::string_view::npos ? std::string_view() : params.substr(blank);
    const size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? "" : item.substr(eq + 1);
    if (EqualsIgnoreCase(key, "SIZE") && !value.empty() && value.size() < 19 &&
        value.find_first_not_of("0123456789") == std::string_view::npos) {
      size = std::stoll(std::string(value));
    } else if (!(EqualsIgnoreCase(key, "BODY") &&
                 (EqualsIgnoreCase(value, "7BIT") || EqualsIgnoreCase(value, "8BITMIME")))) {
      return std::string(key.empty() ? item : key);
    }
  }
  return "";
}

}  // namespace

TSmtpSession::TSmtpSession(TSmtpChannel& channel, TSmtpContext context,
                           const TSmtpReceiptHandler& receipt, std::string serverName,
                           const TGlobalConfigSource& config)
    : FChannel(channel),
      FContext(std::move(context)),
      FReceipt(receipt),
      FServerName(std::move(serverName)),
      FConfig(config) {}

void TSmtpSession::Run() noexcept {
  try {
    FChannel.Reply("220 " + FServerName + " Welcome to the Zevlink SMTP Server");
    for (;;) {
      std::string line;
      const TLineRead read = FChannel.ReadCommandLine(line, kMaxCommandLine);
      if (read == TLineRead::TooLong) {
        FChannel.Reply("500 5.5.2 Line too long");
        continue;
      }
      if (read != TLineRead::Line) {
        Goodbye(read);
        return;
      }
      TNext next = TNext::Continue;
      try {
        next = Handle(line);
      } catch (const std::exception&) {
        FChannel.Reply("500 5.0.0 Unknown Internal Error");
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
  for (const auto& c : kCommands) {
    if (!EqualsIgnoreCase(verb, c.Verb)) continue;
    if (c.Junk && TooMuchJunk()) return TNext::Close;
    return (this->*c.Handler)(arg);
  }
  if (TooMuchJunk()) return TNext::Close;
  FChannel.Reply("500 5.5.2 Syntax Error");
  return TNext::Continue;
}

// Each command that moves no mail forward counts: a client sending nothing else
// would otherwise hold one of the sessions for ever, never idle long enough for
// the idle timeout.
bool TSmtpSession::TooMuchJunk() {
  if (++FJunkCommands <= kMaxJunkCommands) return false;
  FChannel.Reply("421 4.7.0 " + FServerName + " Error: too many commands that move no mail");
  return true;
}

TSmtpSession::TNext TSmtpSession::Helo(std::string_view arg) {
  if (TrimSpaceTab(arg).empty()) {
    FChannel.Reply("501 5.5.4 Syntax: HELO hostname");
    return TNext::Continue;
  }
  ResetTransaction();
  FGreeted = true;
  FChannel.Reply("250 " + FServerName);
  return TNext::Continue;
}

TSmtpSession::TNext TSmtpSession::Ehlo(std::string_view arg) {
  if (TrimSpaceTab(arg).empty()) {
    FChannel.Reply("501 5.5.4 Syntax: EHLO hostname");
    return TNext::Continue;
  }
  ResetTransaction();
  FGreeted = true;
  FChannel.Reply("250-" + FServerName);
  FChannel.Reply("250-8BITMIME");
  FChannel.Reply("250-ENHANCEDSTATUSCODES");
  FChannel.Reply("250-PIPELINING");
  FChannel.Reply("250 SIZE " + std::to_string(MessageSizeLimit()));
  return TNext::Continue;
}

TSmtpSession::TNext TSmtpSession::Mail(std::string_view arg) {
  std::string sender;
  std::string_view params;
  int64_t declaredSize = 0;
  if (!FGreeted) {
    FChannel.Reply("503 5.5.1 Error: send HELO/EHLO first");
  } else if (FHasSender) {
    FChannel.Reply("503 5.5.1 Error: nested MAIL command");
  } else if (!ParsePath(arg, "FROM:", sender, params)) {
    FChannel.Reply("501 5.5.4 Syntax: MAIL FROM:<address>");
  } else if (const std::string bad = CheckMailParams(params, declaredSize); !bad.empty()) {
    FChannel.Reply("555 5.5.4 Unsupported option: " + bad);
  } else if (const int64_t limit = MessageSizeLimit(); limit > 0 && declaredSize > limit) {
    FChannel.Reply("552 5.3.4 Message size exceeds fixed maximum message size");
  } else {
    // The sender is not kept: the mail file carries the recipients only.
    FHasSender = true;
    FChannel.Reply("250 2.1.0 Ok");
  }
  return TNext::Continue;
}

TSmtpSession::TNext TSmtpSession::Rcpt(std::string_view arg) {
  std::string recipient;
  std::string_view params;
  if (!FHasSender) {
    FChannel.Reply("503 5.5.1 Error: need MAIL command");
  } else if (!ParsePath(arg, "TO:", recipient, params) || recipient.empty()) {
    FChannel.Reply("501 5.1.3 Bad recipient address syntax");
  } else if (!params.empty()) {
    FChannel.Reply("555 5.5.4 Unsupported option: " + std::string(params));
  } else if (FRecipients.size() >= kMaxRecipients) {
    FChannel.Reply("452 4.5.3 Error: too many recipients");
  } else {
    FRecipients.push_back(std::move(recipient));
    FChannel.Reply("250 2.1.5 Ok");
  }
  return TNext::Continue;
}

TSmtpSession::TNext TSmtpSession::Data(std::string_view arg) {
  if (!FHasSender) {
    FChannel.Reply("503 5.5.1 Error: need MAIL command");
    return TNext::Continue;
  }
  if (FRecipients.empty()) {
    FChannel.Reply("503 5.5.1 Error: need RCPT command");
    return TNext::Continue;
  }
  if (!TrimSpaceTab(arg).empty()) {
    FChannel.Reply("501 5.5.4 Syntax: DATA");
    return TNext::Continue;
  }
  FChannel.Reply("354 End data with <CR><LF>.<CR><LF>");
  FChannel.SetDeadline(std::chrono::steady_clock::now() + kDataTimeouts * FChannel.IdleTimeout());
  TSmtpDataReader data(FChannel, MessageSizeLimit());
  const bool stored = Store(data);
  const bool late = FChannel.DeadlinePassed();
  FChannel.SetDeadline(TSmtpChannel::TimePoint::max());
  ResetTransaction();
  if (data.Ending() != TLineRead::Line) {
    if (data.Ending() == TLineRead::Timeout && late) FEnd = TEnd::SlowData;
    return Goodbye(data.Ending());
  }
  if (data.Failure() == TSmtpDataReader::TFailure::TooBig) {
    FChannel.Reply("552 5.3.4 Message size exceeds fixed maximum message size");
  } else if (stored) {
    FJunkCommands = 0;
    FChannel.Reply("250 2.0.0 Ok: message accepted");
  } else {
    FChannel.Reply("451 4.3.0 Error: message not stored, try again later");
  }
  return TNext::Continue;
}

// Hands the data to the receipt handler and reads whatever it left, so the
// dialogue stays in step however the handler ended. True when the message is
// stored whole.
bool TSmtpSession::Store(TSmtpDataReader& data) {
  bool stored = false;
  try {
    stored = FReceipt(FContext, data, FRecipients);
  } catch (const std::exception&) {
    stored = false;
  }
  data.Drain();
  return stored && data.Complete();
}

TSmtpSession::TNext TSmtpSession::Rset(std::string_view arg) {
  if (!TrimSpaceTab(arg).empty()) {
    FChannel.Reply("501 5.5.4 Syntax: RSET");
    return TNext::Continue;
  }
  ResetTransaction();
  FChannel.Reply("250 2.0.0 Ok");
  return TNext::Continue;
}

TSmtpSession::TNext TSmtpSession::Noop(std::string_view) {
  FChannel.Reply("250 2.0.0 Ok");
  return TNext::Continue;
}

TSmtpSession::TNext TSmtpSession::Vrfy(std::string_view arg) {
  if (TrimSpaceTab(arg).empty())
    FChannel.Reply("501 5.5.4 Syntax: VRFY address");
  else
    FChannel.Reply("252 2.5.2 Cannot VRFY user, but will accept message and attempt delivery");
  return TNext::Continue;
}

TSmtpSession::TNext TSmtpSession::Quit(std::string_view) {
  FChannel.Reply("221 2.0.0 Bye");
  return TNext::Close;
}

// The connection gave out: after a timeout or at shutdown the peer is told why.
TSmtpSession::TNext TSmtpSession::Goodbye(TLineRead why) {
  if (why == TLineRead::Timeout) {
    if (FEnd == TEnd::Other) FEnd = TEnd::Idle;
    FChannel.Reply("421 4.4.2 " + FServerName + " Error: timeout exceeded");
  } else if (why == TLineRead::Stopped) {
    FChannel.Reply("421 4.3.2 " + FServerName + " Service shutting down, closing channel");
  }
  return TNext::Close;
}

// The limit on what is stored of a message: MaxFileSize kilobytes, as the
// distributor refuses a larger mail file; 0 (none) when MaxFileSize is not positive.
int64_t TSmtpSession::MessageSizeLimit() const {
  const auto config = FConfig ? FConfig() : nullptr;
  return config && config->MaxFileSize > 0 ? int64_t{config->MaxFileSize} * 1024 : 0;
}

void TSmtpSession::ResetTransaction() {
  FHasSender = false;
  FRecipients.clear();
}

}  // namespace zev
