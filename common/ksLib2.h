// ksLib2: the small helpers both services share - time stamps and short ids, an MD5
// hex digest, HTML body to plain text, one-line escaping, e-mail address parts, text
// tests, the IPv4 allow-list with "*" wildcards, and file operations on the work
// directories.
//
// Every function is stateless and thread-safe: no globals, no handle kept beyond the
// call. Failure is reported by the result (empty text, false, -1 or 0 as noted per
// function); nothing writes log lines and only XsTextToDateTime throws.
//
// Texts are UTF-8. TextToHex4 and LatinRatio count UTF-16 code units and so take
// UTF-16 text. Paths are native (callers map configured Windows paths with NativePath
// first); names are joined with "/".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Ascii.h"
#include "platform/Clock.h"

namespace zev {

// --- Stamps and ids (now = zev::Now()) ---

// "yyyymmddhhmmsszzz" in local time: 17 digits, no separators.
std::string CompactStamp(TimePoint t);
// "dd.mm.yyyy;HH:mm:ss:zzz" in local time.
std::string LogStamp(TimePoint t);
std::string LogStamp(const LocalTime& t);
// MD5 of the text's ANSI code page bytes as 32 upper-case hex digits; "" if the
// digest cannot be computed.
std::string Md5Hex(const std::string& text);
// First 12 hex digits of Md5Hex(CompactStamp(now)).
std::string NewStampId();
// CompactStamp(now) directly followed by n in decimal.
std::string StampWithNumber(int64_t n);
// dir + "/" (only when dir is not empty and has no trailing "/") + StampWithNumber(n)
// + ext (with its dot). Deletes a file of that name if one exists; returns the name.
std::string StampFileName(const std::string& dir, const std::string& ext, int64_t n);
// XML Schema dateTime of t in local time, e.g. "2014-05-12T10:11:12.345+02:00";
// "Z" when the zone offset in force at t is 0.
std::string DateTimeToXsText(TimePoint t);
// Reads an XML Schema dateTime ("Z", "+hh:mm", "-hh:mm" or no zone = local time;
// fraction optional). Throws std::invalid_argument when the text is not one, or when
// its year lies outside kFirstTimePointYear..kLastTimePointYear.
TimePoint XsTextToDateTime(const std::string& text);

// --- Text ---

// Plain text of an HTML mail body: line breaks for BR, HR and /P, title and head
// hidden, "&nbsp;" as a blank; no other entity is decoded. Never throws: on an
// internal error the text gathered so far is returned.
std::string HtmlToText(const std::string& html);
// A text another party sent (a server's answer) as a log line may quote it: the
// text itself when it has at most kLogQuoteBytes bytes, else its first bytes (cut
// before a UTF-8 sequence, never inside one) and "... (<size> bytes)". Every log
// line that quotes an answer goes through here, so one answer of megabytes costs
// the trace file a few hundred bytes.
inline constexpr size_t kLogQuoteBytes = 300;
std::string ClipForLog(std::string_view text);
// TAB -> "#09", LF -> "#10", CR -> "#13", "#" -> "###"; for one-line records.
std::string EscapeControlChars(const std::string& text);
// The text without CR, LF, blank, "=", "_" and "-".
std::string StripSeparators(const std::string& text);
// Each UTF-16 code unit as four upper-case hex digits ("Ab" -> "00410062").
std::string TextToHex4(std::u16string_view text);
// Latin code units (33..127, 192..255) among visible ones (> 32), truncated to three
// decimals; 0 when nothing is visible.
double LatinRatio(std::u16string_view text);

// Splits a comma list: apostrophe quotes (doubled inside to keep one), and blanks
// and control characters separate items as well as the comma. "a,,b" has an empty
// middle item; a trailing comma adds an empty item.
std::vector<std::string> SplitDelimitedList(const std::string& text);

// Signed decimal text ("-12", "+7", "8000") into value; false (value untouched)
// when empty, not a number or out of range. No blanks are skipped.
bool ToInt64(const std::string& s, int64_t& value);

// --- Mail addresses ---

// Everything after the first "@"; "" when there is none.
std::string MailDomain(const std::string& address);
// The domain (or the whole text without "@") up to its first "."; "" on failure.
std::string MailDomainPrefix(const std::string& address);
// True when a non-empty, trimmed list item occurs in the domain, ignoring case.
bool MailDomainInList(const std::string& address, const std::string& list);
// The whole text matches \A[_a-zA-Z\d\-\.]+@[_a-zA-Z\d\-]+(\.[_a-zA-Z\d\-]+)+\Z.
bool IsValidMailAddress(const std::string& text);

// --- Text tests ---

// Suffix test ignoring ASCII case; an empty suffix gives true.
bool EndsWithCI(const std::string& text, const std::string& suffix);
// Substring test ignoring ASCII case; an empty part gives false.
bool HasTextCI(const std::string& text, const std::string& part);
// Case-sensitive substring test; an empty part gives false.
bool HasStr(const std::string& text, const std::string& part);

// --- IPv4 allow-lists ---

// "a.b.c.d" -> a*2^24 + b*2^16 + c*2^8 + d. The parts are signed decimals without a
// range check. False when a part is empty or not a number.
bool ParseDottedAddress(const std::string& text, int64_t& value);
// Mask of a pattern such as "10.1.*.*": the leftmost "*" decides (0xFFFFFF00,
// 0xFFFF0000, 0xFF000000 or 0); no "*" gives 0xFFFFFFFF. False unless all four parts
// are non-empty (the mask is still set).
bool ParseAddressMask(const std::string& text, int64_t& mask);
// True when the address matches an item of the comma list; 127.0.0.1 always matches,
// an empty list matches nothing else.
bool IsAddressAllowed(const std::string& address, const std::string& list);
// True when every item of the list is a well-formed pattern (an empty list is valid;
// a pattern of wildcards only is not).
bool IsValidAddressList(const std::string& list);

// --- Host ---

// First IPv4 address of the host name as a dotted quad; "" when it does not resolve.
std::string LocalAddress();
// The host name; "" when it cannot be read.
std::string ComputerName();

// --- Files ---
// The listing helpers see plain files only: directories and names starting with "."
// are skipped. They match names ending in "." + ext ignoring case; ext "*" selects
// every file; a leading "." of ext is dropped, and "." alone selects names without one.

// True when the file exists and cannot be opened for reading and writing, or when some
// other open file holds a flock or a POSIX/OFD record lock on it (the gateway's own
// writers lock while writing). A writer that holds no lock is not detected: Linux has
// no sharing modes. False when the file does not exist.
bool IsFileInUse(const std::string& path);
// Whether anything has that name on this machine.
bool FileExists(const std::string& nativePath);
// The same probe, telling a missing file apart, so that one look serves both
// questions.
enum class TFileUse { Free, InUse, Missing };
TFileUse ProbeFileUse(const std::string& path);
// Moves source onto target, replacing the target atomically (never deleting it
// first), and syncs the target's directory. Across file systems: copy under a
// temporary name beside the target, fsync, rename into place, sync, then remove the
// source. True when the file arrived and its directory is on disk.
bool MoveFileReplacing(const std::string& source, const std::string& target);
// Deletes the matching files whose local calendar date lies more than days before
// today (all of them when days is 0). Returns how many it tried to delete, -1 when
// ext is empty.
int DeleteOldFiles(const std::string& dir, const std::string& ext, int days);
// Number of matching files; -1 when ext is empty, 0 when the directory is missing.
int CountFiles(const std::string& dir, const std::string& ext);
// dir + "/" + name of the first matching file (in directory order) last written at
// or before now minus minutes; "" when none qualifies or ext is empty.
std::string FirstFileOlderThan(const std::string& dir, const std::string& ext, int minutes);
// Last-write time of the file; now minus 120 months when it does not exist.
TimePoint FileDateOrPast(const std::string& path);
// Size in bytes; -1 when the file cannot be examined.
int64_t FileSize64(const std::string& path);

}  // namespace zev
