// zevMIMEGMime: the mail decoder's access to GMime - one-time initialisation,
// loading a mail file into a message, header fields in file order, and the decoded
// content, names and types of parts - so the decoding steps read as steps.
//
// Threads: GMime is initialised once per process (first call of EnsureGMime, any
// thread). Objects are used by the thread that loaded them. Ownership: TGPtr and
// TLoadedMail release what they hold.
//
// Trust: everything read from a mail is outside input. Texts returned are valid
// UTF-8. Decoded content is charged to a TDecodeBudget and refused beyond it.
// Failure: functions return "" / false / an empty list; none throws GLib errors.
#pragma once

#include <gmime/gmime.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zevdist/decoder/zevMIME.h"

namespace zev {

void EnsureGMime();

struct TGObjectUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using TGPtr = std::unique_ptr<T, TGObjectUnref>;

// A parsed mail file: the message keeps the file open and refers to its parser
// options, so all three live and die together.
class TLoadedMail {
 public:
  TLoadedMail() = default;
  ~TLoadedMail();
  TLoadedMail(const TLoadedMail&) = delete;
  TLoadedMail& operator=(const TLoadedMail&) = delete;
  // Parses the native file. False with the reason in error when it cannot be read
  // or holds no message.
  bool Load(const std::string& nativePath, std::string& error);
  // Parses a message held in memory (an enclosed message), with the same options.
  bool LoadBytes(std::string_view bytes, std::string& error);
  GMimeMessage* Message() const { return FMessage; }

 private:
  void Release();
  bool Parse(GMimeStream* stream, std::string& error);
  GMimeParserOptions* FOptions = nullptr;
  GMimeMessage* FMessage = nullptr;
};

// Charges decoded bytes against TMailDecodeLimits::MaxDecodedBytes and logs each
// bound that is hit once per mail.
class TDecodeBudget {
 public:
  explicit TDecodeBudget(const TMailDecodeLimits& limits) : FLimits(limits) {}
  const TMailDecodeLimits& Limits() const { return FLimits; }
  // True (and charged) when n more bytes fit.
  bool Take(int64_t n);
  // Logs "Mail exceeds decoder bounds: " + what, the first time for each what.
  void Exceeded(const std::string& what);

 private:
  TMailDecodeLimits FLimits;
  int64_t FUsed = 0;
  std::set<std::string> FLogged;
};

// --- Header fields ---
// Value of the first field of that name (case-insensitive), decoded and trimmed;
// "" when absent.
std::string HeaderValue(GMimeObject* object, const char* name);
// The mail's own header fields (message and top-level part) as "Name=value", the
// value as the mail carries it: folded lines joined, encoded words not decoded.
std::vector<std::string> HeaderNameValueLines(GMimeMessage* message);
// The mail's header as its raw lines: "Name:" + raw value, a folded field
// giving one line per physical line.
std::vector<std::string> RawHeaderLines(GMimeMessage* message);

// --- Parts ---
// "type/subtype" as written; "" when the object has no content type.
std::string MimeType(GMimeObject* object);
// A parameter of the content type ("" when absent).
std::string ContentTypeParam(GMimeObject* object, const char* name);
// Disposition value ("attachment", "inline", ...) as written; "" when none.
std::string DispositionOf(GMimeObject* object);
// File name from the disposition or the content type's name; "" when none.
std::string FileNameOf(GMimeObject* object);
// The part's Content-Transfer-Encoding text as written, trimmed ("" when absent).
std::string TransferEncodingText(GMimeObject* object);
// True when the content is base64, quoted-printable or uuencoded.
bool IsTransferEncoded(GMimePart* part);
// Content of a leaf part with its transfer encoding undone. False when the budget
// refuses it (out is then empty).
bool PartBytes(GMimePart* part, TDecodeBudget& budget, std::string& out);
// Content of a leaf part as UTF-8 text, read in its declared charset.
bool PartText(GMimePart* part, TDecodeBudget& budget, std::string& out);
// An attached message as the bytes it was sent as.
bool MessagePartBytes(GMimeMessagePart* part, TDecodeBudget& budget, std::string& out);

}  // namespace zev
