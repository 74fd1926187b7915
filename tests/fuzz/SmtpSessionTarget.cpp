// The SMTP dialogue on a connection whose client sends the input and then closes
// its side; each message accepted is stored by the listener's own receipt handler.
// What must hold: the session ends, every stored message keeps within the size limit
// (the envelope lines in front, as the distributor measures them, aside) and the
// file starts with the envelope of its transaction - the client's recipients,
// unchanged when read back, and the peer's address - however the client wrote its
// message. Error replies past the soft limit are held back only a nanosecond here.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "FuzzTargets.h"
#include "zevdist/decoder/zevMIMEEnvelope.h"
#include "zevdist/smtp/ReceivedMailFile.h"
#include "zevdist/smtp/SmtpChannel.h"
#include "zevdist/smtp/SmtpSession.h"
#include "zevdist/smtp/uServerModule.h"

namespace zev::fuzz {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPeerIp = "192.0.2.7";
constexpr int32_t kMaxFileSizeKb = 8;

struct TSmtpScene {
  std::string Drop = ScratchSubdir("smtp-drop");
  std::shared_ptr<const TGlobalConfig> Config;
  TGlobalConfigSource Source;
  std::unique_ptr<TServerModul> Module;

  TSmtpScene() {
    auto config = std::make_shared<TGlobalConfig>(*DefaultGlobalConfig());
    config->SmtpMailDropPath = Drop;
    config->MaxFileSize = kMaxFileSizeKb;
    Config = config;
    Source = [this] { return Config; };
    Module = std::make_unique<TServerModul>(Source);
  }
};

// The decoder trims the values it reads; nothing else may change an address.
bool KeptAsItIs(const std::string& s) { return !s.empty() && s.front() != ' ' && s.back() != ' '; }

// The one mail file the receipt handler left, checked and removed.
void CheckStoredMail(const std::string& drop, const std::vector<std::string>& recipients) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& e : fs::directory_iterator(drop)) files.push_back(e.path());
  Expect(files.size() == 1 && files[0].extension() == ".eml",
         "a stored message leaves one .eml file, found " + std::to_string(files.size()));
  const std::string bytes = ReadBytes(files[0].string());
  const int64_t envelopeLength = ReceivedMailEnvelopeLength(files[0].string());
  fs::remove(files[0]);
  const std::string written = ReceivedMailEnvelope(recipients, kPeerIp);
  Expect(bytes.starts_with(written), "the file does not start with its envelope lines");
  Expect(envelopeLength == static_cast<int64_t>(written.size()),
         "envelope length " + std::to_string(envelopeLength));
  Expect(bytes.size() - written.size() <= size_t{kMaxFileSizeKb} * 1024,
         "stored message over MaxFileSize");
  const TMailEnvelope envelope = ParseMailEnvelope(bytes);
  Expect(envelope.Receivers.size() == recipients.size(), "envelope recipients differ in number");
  for (size_t i = 0; i < recipients.size(); ++i)
    if (KeptAsItIs(recipients[i]))
      Expect(envelope.Receivers[i] == recipients[i], "envelope recipient " + recipients[i]);
  Expect(envelope.Sender.empty(), "a sender in the listener's envelope");
  Expect(envelope.RemoteIP == kPeerIp, "envelope address " + envelope.RemoteIP);
}

// The client: sends the input, closes its sending side and reads the replies until
// the server closes. Writing and reading interleave, so neither side can stall the
// other on a full socket buffer.
void Client(int fd, std::string_view input) {
  size_t sent = 0;
  bool open = true;
  if (input.empty()) ::shutdown(fd, SHUT_WR);
  char buffer[16384];
  while (open) {
    pollfd p{fd, static_cast<short>(POLLIN | (sent < input.size() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, -1) < 0) break;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      open = n > 0;
    }
    if (open && sent < input.size() && (p.revents & POLLOUT)) {
      const ssize_t n = ::send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
      if (n < 0) {
        sent = input.size();
      } else {
        sent += static_cast<size_t>(n);
      }
      if (sent == input.size()) ::shutdown(fd, SHUT_WR);
    }
  }
  ::close(fd);
}

}  // namespace

void FuzzSmtpSession(std::string_view input) {
  static const TSmtpScene scene;
  int fds[2];
  Expect(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
  std::thread client(Client, fds[1], input);
  // The session takes any exception of its handler for a failed store, so a broken
  // property is carried out beside it, and raised once the client has ended.
  std::string broken;
  {
    // The client closes once it has sent everything, so no wait runs into this.
    asio::io_context io;
    TSmtpChannel channel(io, std::chrono::seconds(30));
    channel.Socket().assign(asio::ip::tcp::v4(), fds[0]);
    const TSmtpReceiptHandler receipt = [&](const TSmtpContext& context, TSmtpMessageData& data,
                                            const std::vector<std::string>& recipients,
                                            std::string& fileName) {
      const bool ok = scene.Module->IdSMTPServerReceiveRaw(context, data, recipients, &fileName);
      try {
        if (ok) CheckStoredMail(scene.Drop, recipients);
      } catch (const TFuzzViolation& v) {
        broken = v.what();
      }
      return ok;
    };
    TSmtpSession session(channel, {kPeerIp, fds[0]}, receipt, "fuzz.test", scene.Source,
                         std::chrono::nanoseconds(1));
    session.Run();
    channel.Flush(std::chrono::seconds(30));
    channel.Close(std::chrono::seconds(0));
  }
  client.join();
  Expect(broken.empty(), broken);
  Expect(std::filesystem::is_empty(scene.Drop), "a file left in the drop directory");
}

}  // namespace zev::fuzz
