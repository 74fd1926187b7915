#include "zevdist/smtp/uServerModule.h"

#include "common/ksLib2.h"
#include "common/zevGlobalConfig.h"
#include "zevdist/smtp/ReceivedMailFile.h"
#include "zevdist/smtp/SmtpServer.h"
#include "platform/AnsiCodePage.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

// The name announced to HELO and EHLO.
std::string ServerName() {
  const std::string name = ComputerName();
  return name.empty() ? "localhost" : name;
}

// The lines in front of the message, in the ANSI code page like every file the
// gateway's programs exchange.
std::string HeaderLines(const TSmtpContext& context, const std::vector<std::string>& recipients) {
  std::string lines;
  for (const auto& r : recipients) lines += "x-receiver: " + Utf8ToAnsi(r) + "\r\n";
  lines += "x-remote-ip: " + context.PeerIp + "\r\n";
  return lines;
}

}  // namespace

TServerModul::TServerModul(TGlobalConfigSource config,
                           std::chrono::steady_clock::duration idleTimeout)
    : IdSMTPServer(std::make_unique<TSmtpServer>(idleTimeout, ServerName())),
      FConfig(std::move(config)) {
  IdSMTPServer->FSizeLimit = [this]() -> int64_t {
    const auto c = FConfig();
    return c && c->MaxFileSize > 0 ? int64_t{c->MaxFileSize} * 10 * 1024 : 0;
  };
}

TServerModul::~TServerModul() { Deactivate(); }

void TServerModul::Activate(uint16_t port, const std::string& bindToIp) {
  IdSMTPServer->Start(port, bindToIp,
                      [this](const TSmtpContext& context, TSmtpMessageData& data,
                             const std::vector<std::string>& recipients) {
                        return IdSMTPServerReceiveRaw(context, data, recipients);
                      });
}

void TServerModul::Deactivate() noexcept { IdSMTPServer->Stop(); }

bool TServerModul::Active() const { return IdSMTPServer->Active(); }

uint16_t TServerModul::Port() const { return IdSMTPServer->Port(); }

bool TServerModul::IdSMTPServerReceiveRaw(const TSmtpContext& context, TSmtpMessageData& data,
                                          const std::vector<std::string>& recipients) {
  const auto config = FConfig();
  TReceivedMailFile file;
  bool ok = config && file.Create(NativePath(config->SmtpMailDropPath), context.Binding) &&
            file.Write(HeaderLines(context, recipients));
  // All of the data is read even when the file failed, so the dialogue goes on.
  std::string chunk;
  while (data.Read(chunk)) ok = ok && file.Write(chunk);
  return ok && data.Complete() && file.Commit();
}


}  // namespace zev
