/*
 * Wraps GMime for the decoder. EnsureGMime initialises the library once, and TLoadedMail opens a
 * file or byte buffer and parses it into a message, with UTF-8 and then the ANSI code page as
 * fallback header charsets. The free functions read header fields and part content from that
 * message. Content reads go through WrapperBytes or MessagePartBytes, which charge their size to a
 * TDecodeBudget shared across one mail, so decoding stops once MaxDecodedBytes is used up. Text
 * handed back passes through ValidUtf8 or CharsetToUtf8.
 */
#include "zevdist/decoder/zevMIMEGMime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/ServiceLog.h"
#include "platform/AnsiCodePage.h"
#include "platform/Ascii.h"
#include "zevdist/decoder/Base64Decode.h"
#include "zevdist/decoder/zevMIMECharset.h"

namespace zev {
namespace {

// A null GMime string gives "", otherwise the trimmed text made valid UTF-8.
std::string Trimmed(const char* text) { return text ? ValidUtf8(Trim(text)) : std::string(); }

// Fields of the message followed by those of its top-level part (the content
// fields live there), put back into file order by their offsets.
std::vector<GMimeHeader*> MailHeaderFields(GMimeMessage* message) {
  std::vector<GMimeHeader*> fields;
  auto add = [&fields](GMimeObject* object) {
    GMimeHeaderList* list = object ? g_mime_object_get_header_list(object) : nullptr;
    const int n = list ? g_mime_header_list_get_count(list) : 0;
    for (int i = 0; i < n; ++i) fields.push_back(g_mime_header_list_get_header_at(list, i));
  };
  add(GMIME_OBJECT(message));
  add(g_mime_message_get_mime_part(message));
  // stable_sort keeps message fields ahead of part fields that report the same offset.
  std::stable_sort(fields.begin(), fields.end(), [](GMimeHeader* a, GMimeHeader* b) {
    return g_mime_header_get_offset(a) < g_mime_header_get_offset(b);
  });
  return fields;
}

// Reads the whole content into memory, charging the budget before it is read: the
// encoded length bounds the decoded one for every transfer encoding.
bool WrapperBytes(GMimeDataWrapper* content, TDecodeBudget& budget, std::string& out) {
  out.clear();
  if (!content) return true;
  GMimeStream* source = g_mime_data_wrapper_get_stream(content);
  const int64_t length = source ? g_mime_stream_length(source) : 0;
  // With a known length the budget is charged before any copying; a length of 0 charges nothing,
  // and an unknown (negative) length is charged after decoding.
  if (length > 0 && !budget.Take(length)) {
    budget.Exceeded("decoded size");
    return false;
  }
  TGPtr<GMimeStream> mem(g_mime_stream_mem_new());
  // Base64 is decoded here from the part's own bytes (AppendBase64Decoded); the
  // other encodings by GMime's stream.
  const bool base64 =
      source && g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64;
  // The raw encoded stream is copied and decoded separately; resetting before reads it from its
  // start, and resetting after leaves it at the start for the next reader.
  if (base64) {
    g_mime_stream_reset(source);
    g_mime_stream_write_to_stream(source, mem.get());
    g_mime_stream_reset(source);
  } else {
    g_mime_data_wrapper_write_to_stream(content, mem.get());
  }
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  const std::string_view raw(reinterpret_cast<const char*>(bytes->data), bytes->len);
  if (base64)
    AppendBase64Decoded(out, raw);
  else
    out.assign(raw);
  // Only when the length was unknown: the decoded size is charged now, and the output is discarded
  // if it does not fit.
  if (length < 0 && !budget.Take(static_cast<int64_t>(out.size()))) {
    budget.Exceeded("decoded size");
    out.clear();
    return false;
  }
  return true;
}

}  // namespace

void EnsureGMime() {
  static std::once_flag once;
  // call_once lets concurrent first callers on several threads run g_mime_init exactly once.
  std::call_once(once, [] { g_mime_init(); });
}

TLoadedMail::~TLoadedMail() { Release(); }

void TLoadedMail::Release() {
  if (FMessage) g_object_unref(FMessage);  // before the options it refers to
  if (FOptions) g_mime_parser_options_free(FOptions);
  FMessage = nullptr;
  FOptions = nullptr;
}

bool TLoadedMail::Load(const std::string& nativePath, std::string& error) {
  EnsureGMime();
  Release();  // a second load starts afresh
  // O_CLOEXEC keeps the descriptor from leaking into child processes.
  const int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Directories, pipes and devices are refused here, before GMime sees the descriptor.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "not a regular file";
    return false;
  }
  TGPtr<GMimeStream> stream(g_mime_stream_fs_new(fd));  // owns fd from here
  return Parse(stream.get(), error);
}

bool TLoadedMail::LoadBytes(std::string_view bytes, std::string& error) {
  EnsureGMime();
  Release();
  TGPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  return Parse(stream.get(), error);
}

bool TLoadedMail::Parse(GMimeStream* stream, std::string& error) {
  TGPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream));
  // Raw 8-bit header text: UTF-8 when it is, else the code page of Windows clients.
  const std::string ansi = AnsiCodePageName();
  // The list must end in nullptr; ansi stays alive for the call because it is declared in this
  // scope.
  const char* fallback[] = {"UTF-8", ansi.c_str(), nullptr};
  // FOptions is kept even when parsing fails; the next Release or the destructor frees it.
  FOptions = g_mime_parser_options_new();
  g_mime_parser_options_set_fallback_charsets(FOptions, fallback);
  FMessage = g_mime_parser_construct_message(parser.get(), FOptions);
  if (!FMessage) {
    error = "no message header";
    return false;
  }
  return true;
}

bool TDecodeBudget::Take(int64_t n) {
  // Compares n with what is left instead of adding to FUsed, so a huge n cannot overflow. For
  // example, with a limit of 100 and FUsed at 90, 10 is accepted and 11 refused. A negative n is
  // refused, and nothing is charged on refusal.
  if (n < 0 || n > FLimits.MaxDecodedBytes - FUsed) return false;
  FUsed += n;
  return true;
}

void TDecodeBudget::Exceeded(const std::string& what) {
  // set::insert reports true only for a new what, so each bound is logged once per budget.
  if (FLogged.insert(what).second)
    WriteLog("Mail exceeds decoder bounds: " + what + "; decoded as far as they allow");
}

std::string HeaderValue(GMimeObject* object, const char* name) {
  return object ? Trimmed(g_mime_object_get_header(object, name)) : std::string();
}

std::vector<std::string> HeaderNameValueLines(GMimeMessage* message) {
  std::vector<std::string> lines;
  for (GMimeHeader* h : MailHeaderFields(message)) {
    const char* raw = g_mime_header_get_raw_value(h);
    std::string value;
    // CR and LF are dropped, joining folded lines; the whitespace that began each continuation
    // line is kept.
    for (const char* p = raw ? raw : ""; *p; ++p)
      if (*p != '\r' && *p != '\n') value += *p;
    // Raw 8-bit text is read as the parser reads it: UTF-8 when it is, else the
    // ANSI code page. Encoded words stay as written.
    lines.push_back(ValidUtf8(g_mime_header_get_name(h)) + "=" +
                    CharsetToUtf8(Trim(value), ""));
  }
  return lines;
}

std::vector<std::string> RawHeaderLines(GMimeMessage* message) {
  std::vector<std::string> lines;
  for (GMimeHeader* h : MailHeaderFields(message)) {
    const char* raw = g_mime_header_get_raw_value(h);
    const char* name = g_mime_header_get_raw_name(h);
    // The raw name keeps the spelling as written; GMime's name is used when there is none.
    const std::string field =
        std::string(name ? name : g_mime_header_get_name(h)) + ":" + (raw ? raw : "");
    size_t start = 0;
    // Splits on LF and strips a trailing CR. For example, name "X" with raw value " a\r\n b" gives
    // "X: a" and " b". A final LF ends the loop without adding an empty line.
    while (start < field.size()) {
      size_t end = field.find('\n', start);
      if (end == std::string::npos) end = field.size();
      std::string line = field.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(ValidUtf8(line));
      start = end + 1;
    }
  }
  return lines;
}

std::string MimeType(GMimeObject* object) {
  GMimeContentType* type = object ? g_mime_object_get_content_type(object) : nullptr;
  if (!type) return {};
  char* text = g_mime_content_type_get_mime_type(type);
  std::string out = text ? ValidUtf8(text) : std::string();
  // The string from g_mime_content_type_get_mime_type is allocated and is freed here once out
  // holds its copy.
  g_free(text);
  return out;
}

std::string ContentTypeParam(GMimeObject* object, const char* name) {
  return object ? Trimmed(g_mime_object_get_content_type_parameter(object, name)) : std::string();
}

std::string DispositionOf(GMimeObject* object) {
  return object ? Trimmed(g_mime_object_get_disposition(object)) : std::string();
}

std::string FileNameOf(GMimeObject* object) {
  if (!object) return {};
  // Leaf parts use GMime's own filename lookup; other objects try the disposition's filename, then
  // the content type's name.
  if (GMIME_IS_PART(object)) return Trimmed(g_mime_part_get_filename(GMIME_PART(object)));
  std::string name = Trimmed(g_mime_object_get_content_disposition_parameter(object, "filename"));
  return name.empty() ? ContentTypeParam(object, "name") : name;
}

std::string TransferEncodingText(GMimeObject* object) {
  return HeaderValue(object, "Content-Transfer-Encoding");
}

bool IsTransferEncoded(GMimePart* part) {
  switch (g_mime_part_get_content_encoding(part)) {
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
    case GMIME_CONTENT_ENCODING_UUENCODE:
      return true;
    default:
      return false;
  }
}

bool PartBytes(GMimePart* part, TDecodeBudget& budget, std::string& out) {
  return WrapperBytes(g_mime_part_get_content(part), budget, out);
}

bool PartText(GMimePart* part, TDecodeBudget& budget, std::string& out) {
  std::string bytes;
  if (!PartBytes(part, budget, bytes)) return false;
  // An absent charset parameter gives "", which CharsetToUtf8 treats as undeclared.
  out = CharsetToUtf8(bytes, ContentTypeParam(GMIME_OBJECT(part), "charset"));
  return true;
}

bool MessagePartBytes(GMimeMessagePart* part, TDecodeBudget& budget, std::string& out) {
  out.clear();
  GMimeMessage* message = g_mime_message_part_get_message(part);
  // No enclosed message yields empty output and success.
  if (!message) return true;
  TGPtr<GMimeStream> mem(g_mime_stream_mem_new());
  g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, mem.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  // The budget is charged after serialising, by the serialised length; out stays empty on refusal.
  if (!budget.Take(static_cast<int64_t>(bytes->len))) {
    budget.Exceeded("decoded size");
    return false;
  }
  out.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
  return true;
}

}  // namespace zev
