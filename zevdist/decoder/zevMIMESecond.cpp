// The second parser's special extraction: over the leaf parts of the second view of
// the mail (GMime's flat part order, which also enters attached messages), it saves
// attachments the main walk found none of, and reads the bodies of mails whose body
// part was 7-bit or which gave no body at all.
#include <gmime/gmime.h>

#include <algorithm>
#include <vector>

#include "common/ServiceLog.h"
#include "zevdist/decoder/zevMIMEAttach.h"
#include "zevdist/decoder/zevMIMETnef.h"
#include "zevdist/decoder/zevMIMEWork.h"

namespace zev {
namespace {

struct TLeaf {
  GMimePart* Part = nullptr;
  bool Embedded = false;  // inside an attached message
};

// Leaf parts in GMime's flat order. A part whose path lies below the path of a
// message/rfc822 part belongs to the attached message.
std::vector<TLeaf> LeafParts(GMimeMessage* message, TDecodeWork& work) {
  std::vector<TLeaf> leaves;
  std::vector<std::string> embedded;  // path prefixes of attached messages
  GMimePartIter* iter = g_mime_part_iter_new(GMIME_OBJECT(message));
  if (g_mime_part_iter_is_valid(iter)) {
    do {
      GMimeObject* current = g_mime_part_iter_get_current(iter);
      char* rawPath = g_mime_part_iter_get_path(iter);
      const std::string path = rawPath ? rawPath : "";
      g_free(rawPath);
      if (GMIME_IS_MESSAGE_PART(current)) embedded.push_back(path + ".");
      if (!GMIME_IS_PART(current)) continue;
      if (static_cast<int>(leaves.size()) >= work.Budget.Limits().MaxParts) {
        work.Budget.Exceeded("number of parts");
        break;
      }
      const bool inside = std::any_of(embedded.begin(), embedded.end(),
                                      [&](const std::string& p) { return path.rfind(p, 0) == 0; });
      leaves.push_back({GMIME_PART(current), inside});
    } while (g_mime_part_iter_next(iter));
  }
  g_mime_part_iter_free(iter);
  return leaves;
}

// The same tests as the main walk: the upper-cased extension against
// BlockedAttachemExt, and nothing reaches the disk while bSaveAttach is off. This
// fallback never saves a TNEF container (by either type name): the main walk
// opens one and judges its files one by one, and passing it on whole would pass on
// the files it refused.
void SaveFallbackAttachment(GMimePart* part, const std::string& name, TMailHandler& mail,
                            TDecodeWork& work) {
  if (name.empty() || IsTnefType(MimeType(GMIME_OBJECT(part)))) return;
  const std::string safe = SafeAttachmentName(name);
  const std::string ext = UpperAscii(FileExtension(safe));
  if (!IsSavableExtension(ext, work.Dist.BlockedAttachemExt)) {
    WriteLog("File will not be saved! Ignored file by extension: " + ext);
    return;
  }
  std::string data;
  if (!mail.bSaveAttach || !PartBytes(part, work.Budget, data)) return;
  StoreAttachment(mail, work, safe, data, "DecodeAttachment Saved attachment: ");
}

void FallbackAttachments(const std::vector<TLeaf>& leaves, TMailHandler& mail, TDecodeWork& work) {
  work.Debug("sAttachments.Count = 0");
  work.Debug("ipMessage.PartCount: " + std::to_string(leaves.size()));
  for (const TLeaf& leaf : leaves) {
    GMimePart* part = leaf.Part;
    const std::string disposition = DispositionOf(GMIME_OBJECT(part));
    const std::string name = FileNameOf(GMIME_OBJECT(part));
    work.Debug("ipMessage.PartContentDisposition: " + disposition);
    work.Debug("Detect attachment file:" + name);
    if (disposition == "attachment") SaveFallbackAttachment(part, name, mail, work);
  }
}

// Bodies come from the mail's own body parts only: the text of an attached file or
// of an attached message must not become the mail's body.
void SpecialBodies(const std::vector<TLeaf>& leaves, TMailHandler& mail, TDecodeWork& work) {
  WriteLog("Decode special encoded message");
  for (const TLeaf& leaf : leaves) {
    GMimePart* part = leaf.Part;
    if (leaf.Embedded || DispositionOf(GMIME_OBJECT(part)) == "attachment") continue;
    const std::string type = LowerAscii(MimeType(GMIME_OBJECT(part)));
    const bool html = type.find("text/html") != std::string::npos;
    const bool plain = type.find("text/plain") != std::string::npos || type.empty();
    std::string text;
    if ((!html && !plain) || !PartText(part, work.Budget, text)) continue;
    if (html) {
      work.HtmlTextTxt = text;
      mail.isHtmlBody = true;
    }
    if (plain) {
      if (!text.empty()) work.PlainTextTxt = text;
      if (work.PlainTextTxt.empty()) work.PlainTextTxt = " ";
    }
  }
}

}  // namespace

void RunSpecialExtraction(GMimeMessage* second, TMailHandler& mail, TDecodeWork& work) {
  WriteLog("Run special extraction functions");
  if (!work.SecondParserOk || !second) return;
  try {
    work.Debug("ipmsg is valid");
    WriteLog("Check mail with dot in body for attachements");
    const std::vector<TLeaf> leaves = LeafParts(second, work);
    if (mail.sAttachments.empty()) FallbackAttachments(leaves, mail, work);
    if (work.Is7bit || (work.PlainTextTxt.empty() && work.HtmlTextTxt.empty()))
      SpecialBodies(leaves, mail, work);
  } catch (const std::exception& e) {
    WriteLog(std::string("Special extraction error: ") + e.what());
  }
}

}  // namespace zev
