// The two kinds of cluster document: TMessageES (written by the distributor) and
// TConfigFile (the attendant's configuration files), to and from JSON and disk.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/ElasticSearchDAL.h"
#include "common/ksLib2.h"
#include "platform/AnsiCodePage.h"
#include "platform/Ascii.h"
#include "platform/AtomicFile.h"

namespace zev {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Content this short is taken for a truncated or placeholder file, never synced.
constexpr size_t kMinContentChars = 10;

// One line, every character outside ASCII as a \u escape. A byte sequence that is
// not UTF-8 (a mail header that slipped through undecoded) becomes U+FFFD rather
// than failing the whole document.
template <typename J>
std::string OneLine(const J& doc) {
  return doc.dump(-1, ' ', true, J::error_handler_t::replace);
}

std::string Base64Encode(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// Strict decoding: whole groups of four, padding only at the end. False on anything
// else, so a damaged document is never written out as garbage.
bool Base64Decode(const std::string& text, std::string& bytes) {
  bytes.clear();
  if (text.size() % 4 != 0) return false;
  if (text.empty()) return true;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  if (text.find('=') < text.size() - padding) return false;
  out.resize(static_cast<size_t>(n) - padding);
  bytes = std::move(out);
  return true;
}

// Characters of a text in the ANSI code page (one per byte in single-byte pages).
size_t AnsiCharCount(const std::string& ansi) {
  size_t count = 0;
  for (unsigned char c : AnsiToUtf8(ansi))
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

// The hash a document carries for its content: MD5 of the code page bytes, the way
// every node (and a Windows one) computes it.
std::string ContentHash(const std::string& ansi) { return Md5Hex(AnsiToUtf8(ansi)); }

// The whole content of a regular file and its last write. The open never waits (a
// named pipe would block it for good) and never follows a link; whatever is not a
// regular file is refused before a byte is read.
bool ReadRegularFile(const std::string& path, std::string& bytes, TimePoint& modified) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    modified = TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        bytes.append(buf, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        ok = n == 0;
        break;
      }
    }
  }
  ::close(fd);
  return ok;
}

bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// "dd.mm.yyyy hh:nn:ss" (seconds optional, leading zeros optional) in local time.
bool ReadLocalDateText(const std::string& text, TimePoint& t) {
  static const std::regex form(R"((\d{1,2})\.(\d{1,2})\.(\d{4}) (\d{1,2}):(\d{2})(?::(\d{2}))?)");
  std::smatch m;
  if (!std::regex_match(text, m, form)) return false;
  const int day = std::stoi(m[1]), month = std::stoi(m[2]), year = std::stoi(m[3]);
  const int hour = std::stoi(m[4]), minute = std::stoi(m[5]);
  const int second = m[6].matched ? std::stoi(m[6]) : 0;
  const std::chrono::year_month_day ymd{std::chrono::year{year},
                                        std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return false;
  if (year < kFirstTimePointYear || year > kLastTimePointYear) return false;
  t = FromLocalTime(year, month, day, hour, minute, second);
  return true;
}

// A date-time member in any of the forms a document may carry: an XML Schema text
// (what UploadConfigFile writes), milliseconds since 1970 UTC, or the local
// "dd.mm.yyyy hh:nn:ss" - the last two as other writers of the index store them.
TimePoint ReadDateMember(const Json& value) {
  if (value.is_number()) {
    // Within the clock's reach (roughly the years 1685 to 2255).
    const double ms = value.get<double>();
    if (!(ms > -9e12 && ms < 9e12)) throw std::invalid_argument("date number out of range");
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::milliseconds(value.is_number_float() ? std::llround(ms)
                                                           : value.get<int64_t>())));
  }
  const std::string text = value.get<std::string>();  // throws for other kinds
  TimePoint t;
  if (ReadLocalDateText(text, t)) return t;
  return XsTextToDateTime(text);
}

// A string member into field; an absent or null member leaves the field alone.
void ReadText(const Json& doc, const char* name, std::string& field) {
  const auto it = doc.find(name);
  if (it != doc.end() && !it->is_null()) field = it->get<std::string>();
}

void ReadDate(const Json& doc, const char* name, TimePoint& field) {
  const auto it = doc.find(name);
  if (it != doc.end() && !it->is_null()) field = ReadDateMember(*it);
}

}  // namespace

std::string TMessageES::ToJson() const {
  auto flag = [](bool b) { return b ? -1 : 0; };
  const OrderedJson doc{{"id", id},
                        {"EmlFileName", EmlFileName},
                        {"WorkFileName", WorkFileName},
                        {"Created", Created},
                        {"LastAct", LastAct},
                        {"Received", Received},
                        {"SourceSvc", SourceSvc},
                        {"RemoteIP", RemoteIP},
                        {"EmailMsgId", EmailMsgId},
                        {"FromAddress", FromAddress},
                        {"XFromAddress", XFromAddress},
                        {"MailDomain", MailDomain},
                        {"UseXfrom", flag(UseXfrom)},
                        {"Destinations", Destinations},
                        {"ReplyTo", ReplyTo},
                        {"RRecipient", RRecipient},
                        {"Options", Options},
                        {"Attachments", Attachments},
                        {"UnicodeRate", UnicodeRate},
                        {"ForecedUnicode", flag(ForecedUnicode)},
                        {"Subject", Subject},
                        {"Body", Body},
                        {"MessageText", MessageText}};
  return OneLine(doc);
}

TConfigFile::TConfigFile() : Created(Now()) {}

bool TConfigFile::LoadFromFile(const std::string& path) {
  FileName = std::filesystem::path(path).filename().string();
  FileId = Md5Hex(FileName);
  FileHash.clear();
  FileCont.clear();
  std::string ansi;
  if (!ReadRegularFile(path, ansi, FileLastAct) || AnsiCharCount(ansi) < kMinContentChars)
    return false;
  FileHash = ContentHash(ansi);
  FileCont = Base64Encode(ansi);
  return true;
}

bool TConfigFile::ContentMatchesHash() const {
  std::string ansi;
  return Base64Decode(FileCont, ansi) && EqualsIgnoreCase(ContentHash(ansi), FileHash);
}

bool TConfigFile::LoadFromJson(const std::string& json) {
  try {
    const Json doc = Json::parse(json);
    if (!doc.is_object()) return false;
    TConfigFile read = *this;
    ReadText(doc, "FileId", read.FileId);
    ReadText(doc, "FileName", read.FileName);
    ReadText(doc, "FileHash", read.FileHash);
    ReadText(doc, "FileCont", read.FileCont);
    ReadDate(doc, "FileLastAct", read.FileLastAct);
    ReadDate(doc, "Created", read.Created);
    *this = std::move(read);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TConfigFile::SaveToFile(const std::string& directory) const {
  if (!IsPlainFileName(FileName)) return false;
  std::string ansi;
  if (!Base64Decode(FileCont, ansi) || AnsiCharCount(ansi) < kMinContentChars) return false;
  try {
    return WriteFileAtomic(directory + "/" + FileName, ansi).ok();
  } catch (const std::exception&) {
    return false;
  }
}

std::string TConfigFile::ToJson() const {
  const OrderedJson doc{{"FileId", FileId},
                        {"FileName", FileName},
                        {"FileHash", FileHash},
                        {"FileCont", FileCont},
                        {"FileLastAct", DateTimeToXsText(FileLastAct)},
                        {"Created", DateTimeToXsText(Created)}};
  return OneLine(doc);
}

}  // namespace zev
