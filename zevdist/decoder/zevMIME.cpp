// DecodeMessage: loading with its retry budget, the order of the steps, and the
// choice of the body. The steps live in zevMIMEBody, zevMIMESecond, zevMIMEHeaders.
#include "zevdist/decoder/zevMIME.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/ServiceLog.h"
#include "common/ksLib2.h"
#include "platform/NativePath.h"
#include "platform/Utf16.h"
#include "zevdist/decoder/zevMIMEAttach.h"
#include "zevdist/decoder/zevMIMECharset.h"
#include "zevdist/decoder/zevMIMEWork.h"

namespace zev {
namespace {

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A mail up to this size is read whole, once: both parsers and the envelope reader
// then work from memory instead of each streaming the file with a seek before every
// read. A larger one is parsed from the file, so it is never held twice in memory.
constexpr off_t kInMemoryLimit = off_t{1} << 20;

// The whole mail when it is a regular file of at most kInMemoryLimit bytes; false
// (bytes empty) otherwise or on any error.
bool ReadSmallMail(const std::string& path, std::string& bytes) {
  bytes.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kInMemoryLimit) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got != bytes.size()) bytes.clear();
  }
  ::close(fd);
  return !bytes.empty();
}

// Tries the load until it works or the failures exceed FileRetryMax, waiting
// FileRetryWait after each failure: a file another program still holds gets time.
// With the bytes in memory the parse cannot be blocked, but it is judged the same.
bool LoadWithRetry(const std::string& path, const std::string* bytes, TLoadedMail& mail,
                   TDecodeWork& work) {
  for (;;) {
    if (work.LoadFailures > work.Cfg->FileRetryMax) {
      WriteLog("Decode file error or blocked: over FileMaxRetry value!");
      return false;
    }
    std::string error;
    if (bytes ? mail.LoadBytes(*bytes, error) : mail.Load(path, error)) return true;
    WriteLog("Decode Error IdMail: " + error);
    ++work.LoadFailures;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, work.Cfg->FileRetryWait)));
  }
}

void LogStructure(GMimeMessage* message, TMailHandler& mail, TDecodeWork& work) {
  const char* subject = g_mime_message_get_subject(message);
  mail.sSubject = subject ? ValidUtf8(subject) : std::string();
  work.Debug("Raw subject: " + mail.sSubject);
  GMimeObject* top = g_mime_message_get_mime_part(message);
  const bool multipart = LowerAscii(MimeType(top)).find("multipart/") != std::string::npos;
  // A mail declares its MIME structure by the MIME-Version field.
  const bool encoded = !HeaderValue(GMIME_OBJECT(message), "MIME-Version").empty();
  work.Debug(std::string("Is Multipart: ") + BoolText(multipart));
  work.Debug(std::string("Is Encoded: ") + BoolText(encoded));
}

// A plain part wins even when it was empty (it then holds one blank), so a mail
// whose author left the plain alternative empty gets an empty body.
void ChooseBody(TMailHandler& mail, const TDecodeWork& work) {
  if (!work.PlainTextTxt.empty()) {
    mail.sUndecBody = Trim(work.PlainTextTxt);
    mail.isHtmlBody = false;
  } else {
    mail.sUndecBody = Trim(work.HtmlTextTxt);
    mail.isHtmlBody = true;
  }
  mail.utf8ratio = LatinRatio(Utf8ToUtf16(mail.sUndecBody));
}

}  // namespace

void TDecodeWork::Debug(const std::string& line) const {
  WriteDebugLog(line);
}

bool Is7bit(const std::string& transferEncoding) {
  return transferEncoding.empty() || LowerAscii(transferEncoding).find("7bit") != std::string::npos;
}

void TMailHandler::Reset() {
  const bool saveAttach = bSaveAttach;
  const TMailDecodeLimits limits = Limits;
  TMailDecodeSettings settings = std::move(Settings);
  *this = TMailHandler();
  bSaveAttach = saveAttach;
  Limits = limits;
  Settings = std::move(settings);
}

bool TMailHandler::DecodeMessage(const std::string& fName) {
  Reset();
  try {
    TDecodeWork work(Settings, Limits);
    const std::string path = NativePath(fName);
    std::string bytes;
    const bool inMemory = ReadSmallMail(path, bytes);
    if (!inMemory && !IsRegularFile(path)) return false;
    work.MailPath = path;
    try {
      work.Debug("Decode message");
      TLoadedMail main;
      if (!LoadWithRetry(path, inMemory ? &bytes : nullptr, main, work)) return false;
      work.Envelope = inMemory ? ParseMailEnvelope(bytes) : ReadMailEnvelope(path);
      // The second view walks the same parse: parsing the same bytes again with the
      // same options gives the same tree (and cannot fail where the first did not),
      // at a third of a mail's cost. Nothing below changes the tree.
      work.SecondParserOk = true;
      GMimeMessage* message = main.Message();
      LogStructure(message, *this, work);
      ExtractMainParts(message, *this, work);
      RunSpecialExtraction(message, *this, work);
      ChooseBody(*this, work);
      sHeader = HeaderNameValueLines(message);
      work.Debug("Decode mail properties");
      DecodeSender(message, *this, work);
      DecodeAddressing(message, *this, work);
      DecodeRemoteIP(message, *this, work);
      work.Debug("Decode detect content type");
      if (!sTo.empty()) {
        work.Debug("Decode message successfully");
        return true;
      }
      WriteLog(
          "Decode message error: Could not parse x-recipients lines, recipient removed by "
          "rule or lines does not exist!");
      return false;
    } catch (const std::exception& e) {
      work.Debug(std::string("Decode message error #") + e.what());
    } catch (...) {
      work.Debug("Decode message error #unknown error");
    }
    return false;
  } catch (...) {
    return false;  // out of memory before the work could start
  }
}

}  // namespace zev
