// zevMIMEWork: the state one DecodeMessage call carries through its steps, and the
// steps themselves, each in the file of its topic (zevMIMEBody, zevMIMESecond,
// zevMIMEHeaders). Internal to the decoder.
//
// Threads and ownership: one call, one thread; TDecodeWork lives on the caller's
// stack, GMime objects belong to the TLoadedMail of the call. Trust: the mail is
// outside input and nothing in it is trusted. Failure: the steps return nothing.
// The two extraction steps catch their own errors and keep what they found so far;
// an error in a header step reaches DecodeMessage, which logs it and returns false.
// StoreAttachment returns false when the file cannot be written.
#pragma once

#include <gmime/gmime.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Ascii.h"
#include "zevdist/decoder/zevMIME.h"
#include "zevdist/decoder/zevMIMEAttach.h"
#include "zevdist/decoder/zevMIMEEnvelope.h"
#include "zevdist/decoder/zevMIMEGMime.h"

namespace zev {

struct TDecodeWork {
  TDecodeWork(const TMailDecodeSettings& settings, const TMailDecodeLimits& limits)
      : Cfg(settings.Global), Dist(settings.Dist), Budget(limits) {}

  std::shared_ptr<const TGlobalConfig> Cfg;  // one reading for the whole decode
  TDistribConfig Dist;
  TMailEnvelope Envelope;    // the receiving server's leading block
  std::string PlainTextTxt;  // best plain body so far
  std::string HtmlTextTxt;   // best HTML body so far
  bool Is7bit = false;       // the body part was declared 7bit (or not at all)
  bool SecondParserOk = false;
  int LoadFailures = 0;
  std::string MailPath;  // the mail file on this machine
  // Shared by the attachments of this mail; made at the first one, so a mail
  // without attachments pays no look at its file for it.
  const TAttachmentPrefix& AttachPrefix() {
    if (!FAttachPrefix) FAttachPrefix = MailAttachmentPrefix(MailPath);
    return *FAttachPrefix;
  }
  TDecodeBudget Budget;

  // A debug line: written only when Debug is on.
  void Debug(const std::string& line) const;

 private:
  std::optional<TAttachmentPrefix> FAttachPrefix;
};

// "-1" or "0", the way booleans are written in the decoder's log lines.
inline const char* BoolText(bool b) { return b ? "-1" : "0"; }
// True when the lower-cased text contains "7bit" or the text is empty.
bool Is7bit(const std::string& transferEncoding);

// Saves one attachment under the mail's prefix in AttachmentPath, logs
// logText + the configured full path and lists the name in sAttachments. Logs the
// reason and returns false when the file cannot be written.
bool StoreAttachment(TMailHandler& mail, TDecodeWork& work, const std::string& safeName,
                     std::string_view data, const std::string& logText);

// Body and attachment extraction with the main parser.
void ExtractMainParts(GMimeMessage* message, TMailHandler& mail, TDecodeWork& work);
// The second parser's special extraction (attachments it alone finds, bodies of
// 7-bit or bodiless mails).
void RunSpecialExtraction(GMimeMessage* second, TMailHandler& mail, TDecodeWork& work);
// Sender address, display name and date.
void DecodeSender(GMimeMessage* message, TMailHandler& mail, TDecodeWork& work);
// x-sender, Reply-To, read receipt, recipients, priority and routing flags,
// Delivered-To and Message-ID.
void DecodeAddressing(GMimeMessage* message, TMailHandler& mail, TDecodeWork& work);
// The submitting host from "x-remote-ip" or the chosen Received line.
void DecodeRemoteIP(GMimeMessage* message, TMailHandler& mail, TDecodeWork& work);

}  // namespace zev
