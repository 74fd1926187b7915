// Body and attachment extraction with the main parser: the single-part case, the
// walk over the parts of a multipart mail, a mail that only encloses another, TNEF
// containers, and the saving of an attachment that every extraction shares.
#include <gmime/gmime.h>

#include <memory>
#include <vector>

#include "common/ServiceLog.h"
#include "platform/NativePath.h"
#include "zevdist/decoder/zevMIMEAttach.h"
#include "zevdist/decoder/zevMIMETnef.h"
#include "zevdist/decoder/zevMIMEWork.h"

namespace zev {
namespace {

constexpr const char* kIgnored = "File will not be saved! Ignored file by extension: ";
constexpr const char* kTnefType = "application/ms-tnef";

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

struct TWalk {
  TMailHandler& Mail;
  TDecodeWork& Work;
  int Parts = 0;
};

void TakeSinglePart(GMimeObject* top, TMailHandler& mail, TDecodeWork& work) {
  if (!GMIME_IS_PART(top)) return;
  const std::string type = LowerAscii(MimeType(top));
  std::string text;
  if (Has(type, "text/html")) {
    if (PartText(GMIME_PART(top), work.Budget, text)) work.HtmlTextTxt = text;
    mail.isHtmlBody = true;
    work.Is7bit = Is7bit(TransferEncodingText(top));
  }
  if (Has(type, "text/plain")) {
    if (PartText(GMIME_PART(top), work.Budget, text)) work.PlainTextTxt = text;
    work.Is7bit = Is7bit(TransferEncodingText(top));
    if (work.PlainTextTxt.empty()) work.PlainTextTxt = " ";
    if (LowerAscii(ContentTypeParam(top, "charset")) == "us-ascii") work.Is7bit = true;
  }
}

void TakeTextPart(GMimePart* part, const std::string& type, TWalk& walk) {
  GMimeObject* object = GMIME_OBJECT(part);
  std::string text;
  if (Has(type, "text/html")) {
    if (PartText(part, walk.Work.Budget, text)) walk.Work.HtmlTextTxt = text;
    walk.Mail.isHtmlBody = true;
    walk.Work.Is7bit = Is7bit(TransferEncodingText(object));
  } else if (Has(type, "text/plain")) {
    walk.Work.Debug(std::string("Is Encoded: ") + BoolText(IsTransferEncoded(part)));
    walk.Work.Is7bit = Is7bit(TransferEncodingText(object));
    walk.Work.PlainTextTxt = PartText(part, walk.Work.Budget, text) ? text : std::string();
    if (walk.Work.PlainTextTxt.empty()) walk.Work.PlainTextTxt = " ";
  }
}

// The container's subject and body replace the mail's; its files are tested with
// their extension as written (no upper-casing), unlike the mail's own parts. A file
// without an extension is not saved, as among the mail's own parts: the blocked
// list cannot judge what such a file is.
void TakeTnef(GMimePart* part, TWalk& walk) {
  TMailHandler& mail = walk.Mail;
  TDecodeWork& work = walk.Work;
  WriteLog("Detect TNEF Formated Mail!");
  std::string bytes, error;
  TTnefMessage tnef;
  if (!PartBytes(part, work.Budget, bytes)) return;
  const bool parsed = ParseTnef(bytes, work.Budget.Limits().MaxParts, tnef, error);
  for (const std::string& line : tnef.Diagnostics) work.Debug("TNEF: " + line);
  if (!parsed) {
    work.Debug("TNEF decode error: " + error);
    return;
  }
  if (tnef.PartsCut) work.Budget.Exceeded("number of TNEF parts");
  mail.sSubject = tnef.Subject;
  work.HtmlTextTxt = tnef.Body;
  for (const TTnefPart& p : tnef.Parts) {
    if (!p.IsAttachment || !mail.bSaveAttach) {
      work.Debug("TNEF Message Part content type is: " + p.ContentType);
      continue;
    }
    if (p.FileName.empty()) continue;
    work.Debug("DecodeAttachment OrigFileName: " + p.FileName);
    const std::string safe = SafeAttachmentName(p.FileName);
    const std::string ext = FileExtension(safe);
    if (!IsSavableExtension(ext, work.Dist.BlockedAttachemExt)) {
      WriteLog(kIgnored + ext);
    } else if (!work.Budget.Take(static_cast<int64_t>(p.Data.size()))) {
      work.Budget.Exceeded("decoded size");
    } else {
      StoreAttachment(mail, work, safe, p.Data, "Decode TNEF Attachment Saved attachment: ");
    }
  }
}

bool AttachmentBytes(GMimeObject* object, TDecodeBudget& budget, std::string& out) {
  if (GMIME_IS_PART(object)) return PartBytes(GMIME_PART(object), budget, out);
  if (GMIME_IS_MESSAGE_PART(object))
    return MessagePartBytes(GMIME_MESSAGE_PART(object), budget, out);
  return false;
}

void TakeAttachment(GMimeObject* object, const std::string& name, TWalk& walk) {
  if (name.empty()) return;
  walk.Work.Debug(" DecodeAttachment OrigFileName: " + name);
  const std::string safe = SafeAttachmentName(name);
  const std::string ext = UpperAscii(FileExtension(safe));
  if (!IsSavableExtension(ext, walk.Work.Dist.BlockedAttachemExt)) {
    WriteLog(kIgnored + ext);
    return;
  }
  // Only this spelling, exactly as written, opens a container here; any other
  // (application/vnd.ms-tnef too) is an attachment file like the rest.
  if (MimeType(object) == kTnefType && GMIME_IS_PART(object)) {
    TakeTnef(GMIME_PART(object), walk);
    return;
  }
  std::string data;
  if (!walk.Mail.bSaveAttach || !AttachmentBytes(object, walk.Work.Budget, data)) return;
  StoreAttachment(walk.Mail, walk.Work, safe, data, "DecodeAttachment Saved attachment: ");
}

// Leaf parts in document order. A text part is a text/* part that names no file
// and is not marked as an attachment; every other leaf, attached messages
// included, is an attachment part.
void WalkPart(GMimeObject* object, int depth, TWalk& walk) {
  const TMailDecodeLimits& limits = walk.Work.Budget.Limits();
  if (GMIME_IS_MULTIPART(object)) {
    if (depth >= limits.MaxDepth) {
      walk.Work.Budget.Exceeded("nesting depth");
      return;
    }
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i)
      WalkPart(g_mime_multipart_get_part(multipart, i), depth + 1, walk);
    return;
  }
  if (++walk.Parts > limits.MaxParts) {
    walk.Work.Budget.Exceeded("number of parts");
    return;
  }
  const std::string name = FileNameOf(object);
  const bool isText = GMIME_IS_TEXT_PART(object) && name.empty() &&
                      LowerAscii(DispositionOf(object)) != "attachment";
  if (isText)
    TakeTextPart(GMIME_PART(object), LowerAscii(MimeType(object)), walk);
  else
    TakeAttachment(object, name, walk);
}

// A mail that is only an enclosed message (message/rfc822 as its top part) has the
// enclosed message's body and files; its subject stays the outer one. GMime gives
// an enclosed message sent with a transfer encoding as a plain part, which is
// parsed from its decoded bytes; such messages stay alive in keep. nullptr when
// nothing is left to walk.
GMimeObject* EnclosedTop(GMimeObject* top, TDecodeWork& work,
                         std::vector<std::unique_ptr<TLoadedMail>>& keep) {
  for (int depth = 0; top; ++depth) {
    const bool encoded = GMIME_IS_PART(top) && LowerAscii(MimeType(top)) == "message/rfc822";
    if (!GMIME_IS_MESSAGE_PART(top) && !encoded) return top;
    if (depth >= work.Budget.Limits().MaxDepth) {
      work.Budget.Exceeded("nesting depth");
      return nullptr;
    }
    GMimeMessage* inner = nullptr;
    if (encoded) {
      std::string bytes, error;
      if (!PartBytes(GMIME_PART(top), work.Budget, bytes)) return nullptr;
      keep.push_back(std::make_unique<TLoadedMail>());
      if (keep.back()->LoadBytes(bytes, error)) inner = keep.back()->Message();
    } else {
      inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(top));
    }
    top = inner ? g_mime_message_get_mime_part(inner) : nullptr;
  }
  return nullptr;
}

}  // namespace

bool StoreAttachment(TMailHandler& mail, TDecodeWork& work, const std::string& safeName,
                     std::string_view data, const std::string& logText) {
  const std::string& configured = work.Cfg->AttachmentPath;
  std::string error = "AttachmentPath is not set";
  const std::string name = configured.empty()
                               ? std::string()
                               : SaveAttachmentFile(NativePath(configured), work.AttachPrefix(),
                                                    safeName, data, mail.sAttachments, error,
                                                    mail.Settings.Batch);
  if (name.empty()) {
    WriteLog("Attachment not saved: " + safeName + ": " + error);
    return false;
  }
  // The log shows the path as configured: Windows-style, or native when so given.
  const char separator = configured.front() == '/' ? '/' : '\\';
  const bool separated = configured.back() == '\\' || configured.back() == '/';
  WriteLog(logText + configured + (separated ? "" : std::string(1, separator)) + name);
  mail.sAttachments.push_back(name);
  return true;
}

void ExtractMainParts(GMimeMessage* message, TMailHandler& mail, TDecodeWork& work) {
  try {
    std::vector<std::unique_ptr<TLoadedMail>> enclosed;
    GMimeObject* top = EnclosedTop(g_mime_message_get_mime_part(message), work, enclosed);
    if (!top) return;
    if (!GMIME_IS_MULTIPART(top)) {
      TakeSinglePart(top, mail, work);
      return;
    }
    TWalk walk{mail, work};
    WalkPart(top, 0, walk);
  } catch (...) {
    // An error ends the walk; what was found so far stays.
  }
}

}  // namespace zev
