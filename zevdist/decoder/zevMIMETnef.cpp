#include "zevdist/decoder/zevMIMETnef.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "platform/Utf16.h"
#include "zevdist/decoder/zevMIMECharset.h"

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
constexpr uint32_t kTnefSignature = 0x223E9F78;
constexpr int kMaxAttempts = 8;  // attributes left out after a handler gave up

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

uint32_t Dword(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// One attribute of the stream: level, tag, length, data and checksum.
struct TFrame {
  size_t Offset = 0, Length = 0;
  uint32_t Tag = 0;
};

// The attributes libytnef may be given. It loses memory on some malformed
// streams: an attribute that occurs twice for one object is overwritten without
// being freed, and attachment attributes before the first attachment begins land
// in a record it never frees. It also gives up on the whole stream at an attribute
// of length 0 or with a wrong checksum. Such attributes are left out,
// each on its own, so what follows them is still read: message attributes count
// once in the stream, attachment attributes once per attachment and only inside
// one (each attAttachRenddata begins one). An attribute whose length runs past the
// end ends the stream. The attributes at the offsets in leftOut are passed over.
std::vector<TFrame> UsableAttributes(std::string_view bytes, const std::set<size_t>& leftOut) {
  std::vector<TFrame> frames;
  std::set<uint32_t> message, attachment;
  bool inAttachment = false;
  size_t pos = kSignatureAndKey;
  while (pos + kAttributeFrame <= bytes.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
    const TFrame frame{pos, 0, Dword(p + 1)};
    const uint64_t length = Dword(p + 5);
    if (length > bytes.size() - pos - kAttributeFrame) break;
    pos += kAttributeFrame + static_cast<size_t>(length);
    uint16_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum = static_cast<uint16_t>(sum + p[9 + i]);
    if (length == 0 || sum != (p[9 + length] | (p[10 + length] << 8))) continue;
    if (leftOut.count(frame.Offset)) continue;
    if (frame.Tag == attAttachRenddata) {
      attachment.clear();
      inAttachment = true;
    }
    const bool forAttachment = IsAttachmentAttribute(ATT_ID(frame.Tag));
    if (forAttachment && !inAttachment) continue;
    if (!(forAttachment ? attachment : message).insert(frame.Tag).second) continue;
    frames.push_back({frame.Offset, pos - frame.Offset, frame.Tag});
  }
  return frames;
}

// libytnef reads the stream through this, so the position tells after which
// attribute a handler of the library gave up.
struct TStreamReader {
  std::string_view Bytes;
  size_t Position = 0;
};

int ReadStream(TNEFIOStruct* io, int size, int count, void* dest) {
  auto* reader = static_cast<TStreamReader*>(io->data);
  const uint64_t n = static_cast<uint64_t>(size) * static_cast<uint64_t>(count);
  if (size < 0 || count < 0 || n > reader->Bytes.size() - reader->Position) return -1;
  std::memcpy(dest, reader->Bytes.data() + reader->Position, n);
  reader->Position += n;
  return count;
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

// One run of libytnef over the signature and the given attributes. Returns its
// code; after a handler error, failed is the index of the attribute it gave up on.
int RunLibrary(std::string_view bytes, const std::vector<TFrame>& frames, TNEFStruct& tnef,
               size_t& failed) {
  std::string stream(bytes.substr(0, kSignatureAndKey));
  std::vector<size_t> ends;
  for (const TFrame& f : frames) {
    stream.append(bytes.substr(f.Offset, f.Length));
    ends.push_back(stream.size());
  }
  TStreamReader reader{stream};
  std::memset(&tnef, 0, sizeof tnef);
  TNEFInitialize(&tnef);
  tnef.Debug = 0;
  tnef.IO.ReadProc = &ReadStream;
  tnef.IO.data = &reader;
  const int rc = TNEFParse(&tnef);
  failed = std::find(ends.begin(), ends.end(), reader.Position) - ends.begin();
  return rc;
}

void ReadContent(TNEFStruct& tnef, int maxParts, TTnefMessage& out) {
  const std::string codePage = CodePageOf(tnef);
  out.Subject = CharsetToUtf8(Bytes8(&tnef.subject), codePage);
  if (out.Subject.empty()) out.Subject = MapiText(&tnef.MapiProperties, PR_SUBJECT, codePage);
  out.Body = CharsetToUtf8(Bytes8(&tnef.body), codePage);
  if (out.Body.empty()) out.Body = MapiText(&tnef.MapiProperties, PR_BODY, codePage);
  if (out.Body.empty()) out.Body = MapiText(&tnef.MapiProperties, PR_BODY_HTML, codePage);
  ReadAttachments(tnef, codePage, maxParts, out);
}

}  // namespace

bool IsTnefType(const std::string& mimeType) {
  return mimeType == "application/vnd.ms-tnef" || mimeType == "application/ms-tnef";
}

bool ParseTnef(std::string_view bytes, int maxParts, TTnefMessage& out, std::string& error) {
  out = {};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < kSignatureAndKey || Dword(p) != kTnefSignature) {
    error = "no TNEF stream";
    return false;
  }
  // When one of libytnef's handlers gives up (a corrupt MAPI block, a short date),
  // the library stops there; that attribute is left out and the stream read again.
  std::set<size_t> leftOut;
  for (int attempt = 0;; ++attempt) {
    const std::vector<TFrame> frames = UsableAttributes(bytes, leftOut);
    TNEFStruct tnef;
    size_t failed = 0;
    const int rc = RunLibrary(bytes, frames, tnef, failed);
    if (rc >= 0 || failed >= frames.size() || attempt == kMaxAttempts) {
      if (rc < 0) out.Diagnostics.push_back("libytnef stopped with code " + std::to_string(rc));
      ReadContent(tnef, maxParts, out);
      TNEFFree(&tnef);
      return true;
    }
    out.Diagnostics.push_back("Attribute at offset " + std::to_string(frames[failed].Offset) +
                              " not readable; read again without it");
    TNEFFree(&tnef);
    leftOut.insert(frames[failed].Offset);
  }
}

}  // namespace zev
