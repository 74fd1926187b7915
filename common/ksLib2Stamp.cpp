// Time stamps, short ids, MD5 and the XML Schema date-time texts of ksLib2.
#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "common/ksLib2.h"
#include "platform/Ascii.h"
#include "platform/AnsiCodePage.h"

namespace zev {
namespace {

// Two digits per byte, high nibble first: 0x3A gives "3A".
std::string HexUpper(const unsigned char* bytes, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

// Reads exactly `width` digits at pos; false when any is missing.
bool ReadDigits(const std::string& s, size_t& pos, size_t width, int& value) {
  // pos moves only when all width digits were read.
  if (pos + width > s.size()) return false;
  value = 0;
  for (size_t i = 0; i < width; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += width;
  return true;
}

bool Expect(const std::string& s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// Optional ".f+" fraction, kept to milliseconds (further digits are dropped).
bool ReadFraction(const std::string& s, size_t& pos, int& millis) {
  millis = 0;
  if (pos >= s.size() || s[pos] != '.') return true;
  ++pos;
  const size_t start = pos;
  // The scale runs 100, 10, 1 and then 0, so ".5" gives 500 and ".1234" gives 123.
  int scale = 100;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    millis += (s[pos] - '0') * scale;
    scale /= 10;
    ++pos;
  }
  // A dot followed by no digit fails the whole text.
  return pos > start;
}

// Optional zone: "Z" or "+hh:mm"/"-hh:mm". hasZone is false when none is given.
bool ReadZone(const std::string& s, size_t& pos, bool& hasZone, int& offsetSeconds) {
  hasZone = false;
  offsetSeconds = 0;
  if (pos == s.size()) return true;
  hasZone = true;
  if (s[pos] == 'Z') {
    ++pos;
    return true;
  }
  if (s[pos] != '+' && s[pos] != '-') return false;
  const int sign = s[pos] == '-' ? -1 : 1;
  ++pos;
  int hh = 0, mm = 0;
  if (!ReadDigits(s, pos, 2, hh) || !Expect(s, pos, ':') || !ReadDigits(s, pos, 2, mm))
    return false;
  // Offsets up to 14 hours are accepted; the minutes must be a valid minute.
  if (hh > 14 || mm > 59) return false;
  // "-05:30" gives -1 * (18000 + 1800) = -19800.
  offsetSeconds = sign * (hh * 3600 + mm * 60);
  return true;
}

}  // namespace

// Seventeen digits of local time: year (4), month, day, hour, minute, second (2 each), millisecond
// (3), with no separators.
std::string CompactStamp(TimePoint t) {
  const LocalTime lt = ToLocalTime(t);
  std::string out;
  out.reserve(17);
  AppendZeroPadded(out, lt.Year, 4);
  for (const int v : {lt.Month, lt.Day, lt.Hour, lt.Minute, lt.Second}) AppendZeroPadded(out, v, 2);
  AppendZeroPadded(out, lt.Millisecond, 3);
  return out;
}

std::string LogStamp(TimePoint t) { return LogStamp(ToLocalTime(t)); }

std::string LogStamp(const LocalTime& lt) {
  // Every trace line starts with one: the digits go into place in a fixed pattern
  // (a system clock's year always has four digits: 1678 to 2262).
  std::string out = "dd.mm.yyyy;HH:mm:ss:zzz";
  const auto put = [&out](size_t at, int value, int width) {
    // Fills width places from the right, ones digit last: Millisecond 7 at width 3 gives "007".
    for (int i = width - 1; i >= 0; --i, value /= 10) out[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, lt.Day, 2);
  put(3, lt.Month, 2);
  put(6, lt.Year, 4);
  put(11, lt.Hour, 2);
  put(14, lt.Minute, 2);
  put(17, lt.Second, 2);
  put(20, lt.Millisecond, 3);
  return out;
}

// The text is converted from UTF-8 to the ANSI code page first, so the digest is of those bytes.
// The result is 32 upper-case hex digits, or an empty string when any OpenSSL step fails; the
// unique_ptr frees the context on every path.
std::string Md5Hex(const std::string& text) {
  const std::string bytes = Utf8ToAnsi(text);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1)
    return "";
  return HexUpper(digest, len);
}

// First 12 hex digits of the digest of the current stamp; two calls within the same millisecond
// give the same id.
std::string NewStampId() { return Md5Hex(CompactStamp(Now())).substr(0, 12); }

// The decimal n follows the stamp directly: n = 7 appends "7".
std::string StampWithNumber(int64_t n) { return CompactStamp(Now()) + std::to_string(n); }

std::string StampFileName(const std::string& dir, const std::string& ext, int64_t n) {
  std::string name = dir;
  // An empty dir leaves a bare file name; otherwise exactly one slash separates dir and name.
  if (!name.empty() && name.back() != '/') name += '/';
  name += StampWithNumber(n) + ext;
  // A leftover of an earlier run must not be appended to or mistaken for new.
  ::unlink(name.c_str());
  return name;
}

// Local time with its own UTC offset. An offset of 0 ends in "Z"; -19800 gives "-05:30" (19800 /
// 3600 = 5 hours, 1800 / 60 = 30 minutes).
std::string DateTimeToXsText(TimePoint t) {
  const LocalTime lt = ToLocalTime(t);
  const struct {
    int Value, Width;
    const char* After;
  } fields[] = {{lt.Year, 4, "-"},   {lt.Month, 2, "-"},  {lt.Day, 2, "T"},        {lt.Hour, 2, ":"},
                {lt.Minute, 2, ":"}, {lt.Second, 2, "."}, {lt.Millisecond, 3, ""}};
  std::string out;
  out.reserve(29);
  for (const auto& f : fields) {
    AppendZeroPadded(out, f.Value, f.Width);
    out += f.After;
  }
  if (lt.UtcOffsetSeconds == 0) return out + "Z";
  const long off = lt.UtcOffsetSeconds < 0 ? -lt.UtcOffsetSeconds : lt.UtcOffsetSeconds;
  out += lt.UtcOffsetSeconds < 0 ? '-' : '+';
  AppendZeroPadded(out, off / 3600, 2);
  out += ':';
  AppendZeroPadded(out, (off % 3600) / 60, 2);
  return out;
}

TimePoint XsTextToDateTime(const std::string& text) {
  using namespace std::chrono;
  const std::string s = Trim(text);
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
  bool hasZone = false;
  int offset = 0;
  // The chain stops at the first failed step, and pos == s.size() rejects anything left after the
  // zone.
  const bool ok =
      ReadDigits(s, pos, 4, year) && Expect(s, pos, '-') && ReadDigits(s, pos, 2, month) &&
      Expect(s, pos, '-') && ReadDigits(s, pos, 2, day) && Expect(s, pos, 'T') &&
      ReadDigits(s, pos, 2, hour) && Expect(s, pos, ':') && ReadDigits(s, pos, 2, minute) &&
      Expect(s, pos, ':') && ReadDigits(s, pos, 2, second) && ReadFraction(s, pos, millis) &&
      ReadZone(s, pos, hasZone, offset) && pos == s.size();
  // Built even after a failed parse; its values then matter only to the check below, which throws
  // anyway because ok is false.
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{unsigned(month)},
                           std::chrono::day{unsigned(day)}};
  // ymd.ok() also rejects a month of 13 or a day the month lacks, such as the 30th of February.
  if (!ok || !ymd.ok() || hour > 23 || minute > 59 || second > 59)
    throw std::invalid_argument("not an XML Schema dateTime: " + text);
  if (year < kFirstTimePointYear || year > kLastTimePointYear)
    throw std::invalid_argument("dateTime out of the clock's range: " + text);
  // Without a zone the fields are read as local time; with one, the offset is subtracted to get
  // UTC, so "10:00:00+02:00" gives 08:00 UTC.
  if (!hasZone) return FromLocalTime(year, month, day, hour, minute, second, millis);
  const sys_time<milliseconds> utc = sys_days{ymd} + hours{hour} + minutes{minute} +
                                     seconds{second} + milliseconds{millis} - seconds{offset};
  return time_point_cast<TimePoint::duration>(utc);
}

}  // namespace zev
