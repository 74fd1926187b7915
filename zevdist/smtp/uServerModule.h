// uServerModule: the server module of the distributor, home of the integrated
// SMTP listener IdSMTPServer. Every message received is written by
// IdSMTPServerReceiveRaw into the drop directory (SmtpMailDropPath) as a
// received-mail file:
//
//   "x-receiver: <address>" CR LF   one per envelope recipient, in RCPT TO order
//   "x-remote-ip: <a.b.c.d>" CR LF  the sending peer
//   the message data byte for byte (dot-unstuffed), except that a header field of
//   the client's named x-receiver, x-sender or x-remote-ip is renamed to
//   x-client-... (see EnvelopeFieldGuard), so that only the listener sets the envelope
//
// under the name "<yyyymmddhhmmsszzz><n>.tmp" (n: the connection number; "-1",
// "-2", ... added when that name is taken), renamed to ".eml" once it is complete
// and on disk. Only then does the client get its positive reply. The lines in front
// are in the ANSI code page (see ReceivedMailFile). The message (the file without
// those lines) stays within MaxFileSize kilobytes, the distributor's limit; a larger
// message is refused with "552".
//
// Threads: Activate and Deactivate come from the service thread. The listener
// serves each connection on a thread of its own (at most 20 sessions); those
// threads read the configuration only through the source the module was given (the
// drop path and MaxFileSize); each session writes its own lines to the trace
// (SmtpTrace). The failure handler is called on the listener's acceptor thread.
// Trust: nothing from the peer (see SmtpSession for the limits).
// Failure: Activate throws std::runtime_error with the reason when the listener
// cannot listen, and the module stays inactive; Deactivate never throws. When the
// listener stops accepting connections by itself, the failure handler is told why
// and Active() turns false; Activate may start it again.
// IdSMTPServerReceiveRaw returns false when the message was not stored (also when a
// recipient is not UTF-8 the code page carries, see SmtpPath), and then leaves no
// file behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/zevGlobalConfig.h"
#include "zevdist/smtp/SmtpReceipt.h"

namespace zev {

class TSmtpServer;

class TServerModul {
 public:
  // config: where the listener reads the configuration (it must stay callable while
  // the module lives). onFailure: see SetFailureHandler. idleTimeout: how long a
  // session waits for the next command or piece of data before it answers "421"
  // and closes.
  explicit TServerModul(TGlobalConfigSource config, TListenerFailureHandler onFailure = {},
                        std::chrono::steady_clock::duration idleTimeout = std::chrono::minutes(5));
  ~TServerModul();
  TServerModul(const TServerModul&) = delete;
  TServerModul& operator=(const TServerModul&) = delete;

  // Called with a one-line reason, on the listener's thread, when the listener stops
  // accepting connections other than by Deactivate (an accept error, say). It may
  // log or signal, but not call Deactivate, which waits for that very thread.
  void SetFailureHandler(TListenerFailureHandler onFailure);
  // Called with a one-line text on a listener thread when there is something an
  // operator should know (see TSmtpServer); the same rules as for the failure
  // handler apply. Takes effect at the next Activate.
  void SetNoticeHandler(TListenerNoticeHandler onNotice);

  // Starts listening on port (0: the system chooses), bound to bindToIp when that
  // is not empty, else on every local IPv4 address.
  void Activate(uint16_t port, const std::string& bindToIp);
  // Stops listening; open sessions are answered "421" and closed, and every thread
  // of the listener has ended when this returns.
  void Deactivate() noexcept;
  // Listening: activated, not deactivated, and not failed since.
  bool Active() const;
  // The port listened on; 0 when inactive.
  uint16_t Port() const;

  // Writes one received-mail file (see above). True only when the data was
  // complete and the file is renamed to ".eml" and on disk. *fileName, when given,
  // gets the name of the ".eml" left for the worker (also when its directory could
  // not be synced), else "".
  bool IdSMTPServerReceiveRaw(const TSmtpContext& context, TSmtpMessageData& data,
                              const std::vector<std::string>& recipients,
                              std::string* fileName = nullptr);

  // The SMTP server component.
  const std::unique_ptr<TSmtpServer> IdSMTPServer;

 private:
  void ListenerFailed(const std::string& reason) noexcept;

  TGlobalConfigSource FConfig;
  std::mutex FFailureLock;
  TListenerFailureHandler FOnFailure;  // guarded by FFailureLock
  TListenerNoticeHandler FOnNotice;    // read by Activate only
};

}  // namespace zev
