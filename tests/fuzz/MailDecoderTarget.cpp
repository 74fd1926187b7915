// The mail decoder on a received-mail file of any bytes, attachments saved. What
// must hold: recipients, sender and peer address come from the leading envelope
// block only, and nothing is written outside the attachment directory (nor left in
// the folder where attachments are made).
#include <filesystem>
#include <memory>

#include "FuzzTargets.h"
#include "zevdist/decoder/zevMIME.h"
#include "zevdist/decoder/zevMIMEEnvelope.h"

namespace zev::fuzz {
namespace {

namespace fs = std::filesystem;

struct TDecoderScene {
  std::string Dir = ScratchSubdir("decoder");
  std::string Mail = Dir + "/mail.eml";
  std::string Attachments = Dir + "/att";
  TMailDecodeSettings Settings;

  TDecoderScene() {
    fs::create_directories(Attachments);
    auto global = std::make_shared<TGlobalConfig>(*DefaultGlobalConfig());
    global->AttachmentPath = Attachments;
    global->FileRetryMax = 0;
    global->FileRetryWait = 0;
    Settings.Global = global;
  }
};

void CheckFiles(const TDecoderScene& scene, const TMailHandler& mail) {
  for (const fs::directory_entry& e : fs::directory_iterator(scene.Dir))
    Expect(e.path() == scene.Mail || e.path() == scene.Attachments,
           "file outside the attachment directory: " + e.path().string());
  // Attachments are made in its "tmp" folder and renamed: nothing may stay there.
  for (const fs::directory_entry& e : fs::directory_iterator(scene.Attachments)) {
    if (e.path() == scene.Attachments + "/tmp") {
      Expect(e.is_directory() && fs::is_empty(e.path()), "left in the attachments' tmp folder");
      continue;
    }
    Expect(e.is_regular_file(), "not a plain file among the attachments: " + e.path().string());
  }
  for (const std::string& name : mail.sAttachments)
    Expect(!name.empty() && name.find('/') == std::string::npos &&
               fs::is_regular_file(scene.Attachments + "/" + name),
           "attachment name not a file of the attachment directory: " + name);
}

}  // namespace

void FuzzMailDecoder(std::string_view input) {
  static const TDecoderScene scene;
  WriteBytes(scene.Mail, input);
  TMailHandler mail;
  mail.bSaveAttach = true;
  mail.Settings = scene.Settings;
  const bool decoded = mail.DecodeMessage(scene.Mail);
  const TMailEnvelope envelope = ParseMailEnvelope(input);
  if (decoded) {
    Expect(!mail.sTo.empty(), "decoded without a recipient");
    Expect(mail.sTo == envelope.Receivers, "recipients other than the envelope's");
    Expect(mail.sMailSender == envelope.Sender, "sender other than the envelope's");
    Expect(!mail.sRemoteIP.empty(), "decoded without a remote address");
    if (!envelope.RemoteIP.empty())
      Expect(mail.sRemoteIP == envelope.RemoteIP, "remote address other than the envelope's");
  }
  CheckFiles(scene, mail);
  EmptyDirectory(scene.Attachments);
}

}  // namespace zev::fuzz
