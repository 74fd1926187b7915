#include "zevdist/smtp/uServerModule.h"

#include "common/ksLib2.h"
#include "platform/AnsiCodePage.h"
#include "platform/NativePath.h"
#include "platform/Utf16.h"
#include "zevdist/smtp/EnvelopeFieldGuard.h"
#include "zevdist/smtp/ReceivedMailFile.h"
#include "zevdist/smtp/SmtpServer.h"

namespace zev {
namespace {

// The name announced in the greeting and to HELO and EHLO.
std::string ServerName() {
  const std::string name = ComputerName();
  return name.empty() ? "localhost" : name;
}

// The lines in front of the message, in the ANSI code page like every file the
// gateway's programs exchange. An address is the peer's bytes: each octet that is
// not UTF-8 is made a replacement character first, so it becomes one "?" of its own
// and leaves the characters after it alone.
std::string EnvelopeLines(const TSmtpContext& context, const std::vector<std::string>& recipients) {
  std::string lines;
  for (const auto& r : recipients)
    lines += "x-receiver: " + Utf8ToAnsi(Utf16ToUtf8(Utf8ToUtf16(r))) + "\r\n";
  lines += "x-remote-ip: " + context.PeerIp + "\r\n";
  return lines;
}

}  // namespace

TServerModul::TServerModul(TGlobalConfigSource config, TListenerFailureHandler onFailure,
                           std::chrono::steady_clock::duration idleTimeout)
    : IdSMTPServer(std::make_unique<TSmtpServer>(idleTimeout, ServerName(), config)),
      FConfig(std::move(config)),
      FOnFailure(std::move(onFailure)) {}

TServerModul::~TServerModul() { Deactivate(); }

void TServerModul::SetFailureHandler(TListenerFailureHandler onFailure) {
  std::lock_guard lock(FFailureLock);
  FOnFailure = std::move(onFailure);
}

void TServerModul::SetNoticeHandler(TListenerNoticeHandler onNotice) {
  FOnNotice = std::move(onNotice);
}

void TServerModul::Activate(uint16_t port, const std::string& bindToIp) {
  IdSMTPServer->Start(
      port, bindToIp,
      [this](const TSmtpContext& context, TSmtpMessageData& data,
             const std::vector<std::string>& recipients) {
        return IdSMTPServerReceiveRaw(context, data, recipients);
      },
      [this](const std::string& reason) { ListenerFailed(reason); }, FOnNotice);
}

void TServerModul::Deactivate() noexcept { IdSMTPServer->Stop(); }

bool TServerModul::Active() const { return IdSMTPServer->Active(); }

uint16_t TServerModul::Port() const { return IdSMTPServer->Port(); }

void TServerModul::ListenerFailed(const std::string& reason) noexcept {
  try {
    TListenerFailureHandler onFailure;
    {
      std::lock_guard lock(FFailureLock);
      onFailure = FOnFailure;
    }
    if (onFailure) onFailure(reason);
  } catch (...) {
    // The handler's own trouble stays with it.
  }
}

bool TServerModul::IdSMTPServerReceiveRaw(const TSmtpContext& context, TSmtpMessageData& data,
                                          const std::vector<std::string>& recipients) {
  const auto config = FConfig ? FConfig() : nullptr;
  const std::string envelope = EnvelopeLines(context, recipients);
  data.AddStoredOctets(static_cast<int64_t>(envelope.size()));
  TReceivedMailFile file;
  bool ok = config && file.Create(NativePath(config->SmtpMailDropPath), context.Binding) &&
            file.Write(envelope);
  // All of the data is read even when the file failed, so the dialogue goes on.
  TEnvelopeFieldGuard guard;
  std::string chunk;
  std::string stored;
  while (data.Read(chunk)) {
    stored.clear();
    data.AddStoredOctets(guard.Pass(chunk, stored));
    ok = ok && file.Write(stored);
  }
  stored.clear();
  guard.Finish(stored);
  ok = ok && file.Write(stored);
  return ok && data.Complete() && file.Commit();
}

}  // namespace zev
