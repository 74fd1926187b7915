#include "zevdist/decoder/zevMIMETnef.h"

#include <cstdint>
#include <cstring>
#include <set>

#include "zevdist/decoder/zevMIMECharset.h"
#include "platform/Utf16.h"

// libytnef's headers define BYTE, WORD, DWORD and more as macros, so they stay in
// this file only.
extern "C" {
#include <ytnef.h>
}

namespace zev {
namespace {

constexpr unsigned kPtBinary = 0x0102;
constexpr size_t kSignatureAndKey = 6;
constexpr size_t kAttributeFrame = 1 + 4 + 4 + 2;  // level, id, length, checksum

bool IsAttachmentAttribute(unsigned id) {
  switch (id) {
    case ATT_ID(attAttachData):
    case ATT_ID(attAttachTitle):
    case ATT_ID(attAttachMetaFile):
    case ATT_ID(attAttachCreateDate):
    case ATT_ID(attAttachModifyDate):
    case ATT_ID(attAttachTransportFilename):
    case ATT_ID(attAttachRenddata):
    case ATT_ID(attAttachment):
      return true;
    default:
      return false;
  }
}

// libytnef loses memory on some malformed streams: an attribute that occurs twice
// for one object is overwritten without being freed, and attachment attributes
// before the first attachment begins land in a record it never frees. A crafted
// container could thus make every mail leak, so the stream is cut before the
// first such attribute: message attributes may occur once in the stream,
// attachment attributes once per attachment and only inside one (each
// attAttachRenddata begins one), and an attribute whose length runs past the end
// ends the stream too. Returns the length to hand to libytnef.
size_t LengthBeforeTrouble(std::string_view bytes) {
  std::set<unsigned> message, attachment;
  bool inAttachment = false;
  size_t pos = kSignatureAndKey;
  while (pos + kAttributeFrame <= bytes.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
    const uint32_t full = p[1] | (p[2] << 8) | (p[3] << 16) | (static_cast<uint32_t>(p[4]) << 24);
    const unsigned id = ATT_ID(full);
    const uint64_t length = p[5] | (p[6] << 8) | (p[7] << 16) | (static_cast<uint64_t>(p[8]) << 24);
    if (full == attAttachRenddata) {
      attachment.clear();
      inAttachment = true;
    }
    const bool forAttachment = IsAttachmentAttribute(id);
    if (forAttachment && !inAttachment) return pos;
    if (!(forAttachment ? attachment : message).insert(id).second) return pos;
    if (length > bytes.size() - pos - kAttributeFrame) return pos;
    pos += kAttributeFrame + static_cast<size_t>(length);
  }
  return pos;
}

// An 8-bit string ends at its first NUL.
std::string_view Bytes8(const variableLength* v) {
  if (!v || v == MAPI_UNDEFINED || !v->data || v->size <= 0) return {};
  std::string_view s(reinterpret_cast<const char*>(v->data), static_cast<size_t>(v->size));
  const size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

std::string Unicode(const variableLength* v) {
  if (!v || v == MAPI_UNDEFINED || !v->data || v->size < 2) return {};
  std::u16string text;
  for (int i = 0; i + 1 < v->size; i += 2) {
    const char16_t c = static_cast<char16_t>(v->data[i] | (v->data[i + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  return Utf16ToUtf8(text);
}

// The container's code page (attOemCodepage), as an iconv name; "" when absent.
std::string CodePageOf(const TNEFStruct& tnef) {
  if (!tnef.CodePage.data || tnef.CodePage.size < 4) return {};
  const unsigned cp = tnef.CodePage.data[0] | (tnef.CodePage.data[1] << 8) |
                      (tnef.CodePage.data[2] << 16) |
                      (static_cast<unsigned>(tnef.CodePage.data[3]) << 24);
  return cp == 0 ? std::string() : "CP" + std::to_string(cp);
}

// A MAPI string property, 8-bit or UTF-16; "" when the property is absent.
std::string MapiText(MAPIProps* props, unsigned id, const std::string& codePage) {
  if (const std::string u = Unicode(MAPIFindProperty(props, PROP_TAG(PT_UNICODE, id))); !u.empty())
    return u;
  for (unsigned type : {static_cast<unsigned>(PT_STRING8), kPtBinary}) {
    const std::string_view s = Bytes8(MAPIFindProperty(props, PROP_TAG(type, id)));
    if (!s.empty()) return CharsetToUtf8(s, codePage);
  }
  return {};
}

void ReadAttachments(TNEFStruct& tnef, const std::string& codePage, int maxParts,
                     TTnefMessage& out) {
  for (Attachment* a = tnef.starting_attach.next; a; a = a->next) {
    if (static_cast<int>(out.Parts.size()) >= maxParts) {
      out.PartsCut = true;
      return;
    }
    TTnefPart part;
    part.FileName = MapiText(&a->MAPI, PR_ATTACH_LONG_FILENAME, codePage);
    if (part.FileName.empty()) part.FileName = CharsetToUtf8(Bytes8(&a->Title), codePage);
    part.ContentType = MapiText(&a->MAPI, PR_ATTACH_MIME_TAG, codePage);
    if (part.ContentType.empty()) part.ContentType = "application/octet-stream";
    part.IsAttachment = a->FileData.data && a->FileData.size > 0;
    if (part.IsAttachment)
      part.Data.assign(reinterpret_cast<const char*>(a->FileData.data),
                       static_cast<size_t>(a->FileData.size));
    out.Parts.push_back(std::move(part));
  }
}

}  // namespace

bool ParseTnef(std::string_view bytes, int maxParts, TTnefMessage& out, std::string& error) {
  out = {};
  // libytnef takes a writable buffer and reads only what the size allows.
  std::string buffer(bytes.substr(0, LengthBeforeTrouble(bytes)));
  TNEFStruct tnef;
  std::memset(&tnef, 0, sizeof tnef);
  TNEFInitialize(&tnef);
  tnef.Debug = 0;
  const int rc = TNEFParseMemory(reinterpret_cast<BYTE*>(buffer.data()),
                                 static_cast<long>(buffer.size()), &tnef);
  if (rc < 0) {
    TNEFFree(&tnef);
    error = "no TNEF stream (code " + std::to_string(rc) + ")";
    return false;
  }
  const std::string codePage = CodePageOf(tnef);
  out.Subject = CharsetToUtf8(Bytes8(&tnef.subject), codePage);
  if (out.Subject.empty()) out.Subject = MapiText(&tnef.MapiProperties, PR_SUBJECT, codePage);
  out.Body = CharsetToUtf8(Bytes8(&tnef.body), codePage);
  if (out.Body.empty()) out.Body = MapiText(&tnef.MapiProperties, PR_BODY, codePage);
  if (out.Body.empty()) out.Body = MapiText(&tnef.MapiProperties, PR_BODY_HTML, codePage);
  ReadAttachments(tnef, codePage, maxParts, out);
  TNEFFree(&tnef);
  return true;
}

}  // namespace zev
