#include "zevdist/smtp/uServerModule.h"

#include <algorithm>

#include "common/ksLib2.h"
#include "platform/NativePath.h"
#include "zevdist/smtp/EnvelopeFieldGuard.h"
#include "zevdist/smtp/ReceivedMailFile.h"
#include "zevdist/smtp/SmtpPath.h"
#include "zevdist/smtp/SmtpServer.h"

namespace zev {
namespace {

// The name announced in the greeting and to HELO and EHLO.
std::string ServerName() {
  const std::string name = ComputerName();
  return name.empty() ? "localhost" : name;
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
             const std::vector<std::string>& recipients, std::string& fileName) {
        return IdSMTPServerReceiveRaw(context, data, recipients, &fileName);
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
                                          const std::vector<std::string>& recipients,
                                          std::string* fileName) {
  const auto config = FConfig ? FConfig() : nullptr;
  // An address is never changed to fit the code page: the session refuses such
  // recipients, and any other caller's are refused here as a whole.
  const bool carried = std::all_of(recipients.begin(), recipients.end(), [](const std::string& r) {
    return CheckAddressText(r) == TAddressText::Ok;
  });
  const std::string envelope = ReceivedMailEnvelope(recipients, context.PeerIp);
  TReceivedMailFile file;
  bool ok = config && carried && file.Create(NativePath(config->SmtpMailDropPath), context.Binding) &&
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
  ok = ok && data.Complete() && file.Commit();
  if (fileName)
    *fileName = file.Committed() ? file.BasePath().substr(file.BasePath().rfind('/') + 1) + ".eml" : "";
  return ok;
}

}  // namespace zev
