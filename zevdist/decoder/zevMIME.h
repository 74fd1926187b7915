// zevMIME: the mail decoder. TMailHandler turns one received-mail file (a message as
// the SMTP listener or the system's SMTP service drops it, led by the receiving
// server's envelope lines, see zevMIMEEnvelope) into the plain fields the
// conversion works on: sender, display name, recipients, subject, one body text,
// saved attachment files, priority and routing flags, remote address, message id
// and date.
//
// Parsers: the main view is a GMime message whose MIME tree is walked part by part
// (with libytnef for Outlook TNEF containers); the second view parses the same file
// again with a separate GMime parser and visits its leaf parts in GMime's flat part
// order, which also reaches parts inside attached messages. Both come from one
// maintained library, so their charset and transfer decoding agree, while the
// second still sees what the first walk deliberately passes over (attached
// messages are files to the main walk). The second view supplies attachments only
// when the main walk saved none, and bodies only from the mail's own body parts,
// never from an attached file or message.
//
// Threads and ownership: one handler per mail, created, used and dropped by the
// conversion on the worker thread; a handler is not shared between threads. Each
// DecodeMessage call owns its parser objects and frees them before it returns.
// GMime is initialised once per process on first use.
//
// Trust: the mail is outside input and nothing in it is trusted. Attachment names
// are reduced to a bounded base name without directories, ".." or control
// characters and are only ever written inside AttachmentPath, whole (made in its
// "tmp" folder and renamed), replacing nothing but the same mail's copy from an
// earlier conversion (zevMIMEAttach); the second parser's attachment fallback
// applies the same extension test and bSaveAttach as the main walk and never saves
// a TNEF container whole; one mail can cost only so much (TMailDecodeLimits). Recipients, sender and peer address come only from
// the envelope lines the receiving server wrote in front of the message.
//
// Failure: DecodeMessage returns false when the file is missing, cannot be loaded
// within the retry budget, has no "x-receiver" line in its leading envelope block,
// or an unexpected error occurs (logged as a debug line). Errors while extracting
// bodies and attachments end that extraction only; what it found so far remains.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/zevGlobalConfig.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "zevdist/service/DistribConfig.h"

namespace zev {

// What decoding one mail may cost. A mail beyond a bound is decoded as far as the
// bound allows and one log line names the bound.
struct TMailDecodeLimits {
  int MaxDepth = 32;                           // nesting of multiparts the main walk enters
  int MaxParts = 500;                          // parts one walk (main, TNEF, second) visits
  int64_t MaxDecodedBytes = 64 * 1024 * 1024;  // decoded bytes of all parts together
};

// The settings one decode reads, taken once for the whole mail.
// Until set, the defaults apply (never an empty blocked-extension list).
struct TMailDecodeSettings {
  std::shared_ptr<const TGlobalConfig> Global = DefaultGlobalConfig();
  TDistribConfig Dist = DefaultDistribConfig();
  // When set, attachments join this batch and appear with the mail's job files;
  // when null, each is handed over as it is saved.
  TAtomicBatch* Batch = nullptr;
};

class TMailHandler {
 public:
  // Input, set before decoding: save attachments to disk.
  bool bSaveAttach = false;
  // Input, set before decoding: the distributor's settings in force.
  TMailDecodeSettings Settings;
  // The bounds of one decode; the defaults suit the gateway.
  TMailDecodeLimits Limits;

  // Set by DecodeMessage (all reset at the start of each call).
  std::vector<std::string> sAttachments;  // saved names in AttachmentPath, in saving order
  std::vector<std::string> sHeader;       // "Name=value" per header field, unfolded
  std::vector<std::string> sTo;           // the envelope's "x-receiver" values, in order
  std::string sTimeRec;       // Date as LogStamp; the decode time when the mail has none
  TimePoint TimeRec{};        // the same instant, for the stores that want it as a time
  std::string sRemoteIP;      // submitting host; never empty after a decode
  std::string sMsgId;         // Message-ID without "<" and ">"
  std::string sMailSender;    // the envelope's raw "x-sender" value
  std::string sFromDisplay;   // display name of the first From address
  std::string sFrom;          // sender address, with its fallbacks
  std::string sSubject;       // decoded subject
  std::string sUndecBody;     // chosen body text, trimmed
  std::string sDeliveredTo;   // "Delivered-To" value
  std::string sReplyTo;       // Reply-To list as GMime renders it
  std::string sRRecipient;    // address of the read-receipt recipient
  bool isHtmlBody = false;    // sUndecBody came from an HTML part
  double utf8ratio = 1.0;     // LatinRatio of sUndecBody
  bool highPrioFlag = false;  // the sender asked for high priority
  bool highPrioDom = false;   // a recipient is in the priority domain
  bool SmsReFlag = false;     // a recipient is in the SMS-reply domain
  bool ApiFlag = false;       // a recipient's domain is an API domain

  // Decodes the file fName (configured Windows-style form or native path; it is
  // mapped with NativePath). True when the mail has at least one envelope
  // recipient; false otherwise (see the unit comment). Never throws.
  bool DecodeMessage(const std::string& fName);

 private:
  void Reset();
};

}  // namespace zev
