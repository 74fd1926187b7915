/*
 * Judges single values by the kind the catalogue gives them: ports, IPv4 addresses, host:port
 * pairs, URLs, address allow-lists and folders. Each judgement returns a cause text or nothing.
 * ValueProblems dispatches by kind. AddressListProblems uses the console's own parsers, so that it
 * agrees with how the list is matched. FolderProblem asks the file system whether the folder
 * exists and is writable, or could be created. NameDistance is the case-insensitive edit distance
 * behind the name suggestions.
 */
#include "common/SettingsCheckValues.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "common/ksLib2.h"
#include "platform/Ascii.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

constexpr uint32_t kLastPort = 65535;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Decimal digits only, as the console reads its port: no sign, no blanks.
std::optional<uint32_t> PortNumber(const std::string& text) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars accepts no sign or blank and reports overflow past uint32, so e.g. "99999999999"
  // fails.
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  // Trailing text such as "80x" leaves stop short of end and fails.
  if (text.empty() || ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::optional<std::string> PortProblem(const RegValue& value) {
  const bool dword = value.Type == RegType::Dword;
  std::optional<uint64_t> port;
  if (dword)
    port = value.Number;
  else if (const auto number = PortNumber(value.Text))
    port = *number;
  // Zero fails as well as anything above 65535, so DWORD 0 gives "0 is no port (1-65535)".
  if (port && *port >= 1 && *port <= kLastPort) return std::nullopt;
  return (dword ? std::to_string(value.Number) : Quoted(value.Text)) + " is no port (1-65535)";
}

// As the SMTP listener binds it: inet_pton's dotted quad, or empty for all.
std::optional<std::string> AddressProblem(const std::string& text) {
  in_addr address{};
  // inet_pton with AF_INET takes only a full dotted quad of decimal parts, so "10.1" or a host
  // name fails.
  if (text.empty() || inet_pton(AF_INET, text.c_str(), &address) == 1) return std::nullopt;
  return Quoted(text) + " is no IPv4 address";
}

std::optional<std::string> HostPortProblem(const std::string& text) {
  // The last colon splits: "mail:25" passes, ":25" fails for its empty host, and "mail" fails with
  // no port.
  const size_t colon = text.rfind(':');
  const std::optional<uint32_t> port =
      colon == std::string::npos ? std::nullopt : PortNumber(text.substr(colon + 1));
  if (colon != 0 && port && *port >= 1 && *port <= kLastPort) return std::nullopt;
  return Quoted(text) + " is not host:port with a port 1-65535";
}

std::optional<std::string> UrlProblem(const std::string& text) {
  for (std::string_view scheme : {"http://", "https://"})
    if (StartsWithIgnoreCase(text, scheme) && text.size() > scheme.size() &&
        text[scheme.size()] != '/')
      return std::nullopt;
  return Quoted(text) + " is no http:// or https:// URL";
}

// A numeric part above 255 (or below 0) still parses, but shifts into the parts
// before it: "10.0.0.300" matches 10.0.1.44. The parts after a "*" do not count.
bool PartsInRange(const std::string& item) {
  size_t start = 0;
  for (;;) {
    const size_t dot = item.find('.', start);
    const std::string part = item.substr(start, dot == std::string::npos ? dot : dot - start);
    // A "*" ends the check, so "10.*.999.1" counts as in range.
    if (part == "*") return true;
    int64_t number = 0;
    // A part that ToInt64 rejects, such as an empty one, fails too.
    if (!ToInt64(part, number) || number < 0 || number > 255) return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// access checks write and enter rights for the real user; on failure errno holds the cause used in
// the messages.
bool Searchable(const std::string& native) { return ::access(native.c_str(), W_OK | X_OK) == 0; }

}  // namespace

std::vector<std::string> AddressListProblems(const std::string& list) {
  std::vector<std::string> problems;
  for (const std::string& item : SplitDelimitedList(list)) {
    if (item.empty()) continue;  // "a,,b": matches nothing, harms nothing
    // The console's own test (IsAddressAllowed): a mask from the leftmost "*", and
    // the item with each "*" as 0 as the address.
    int64_t mask = 0, value = 0;
    std::string zeroed = item;
    std::replace(zeroed.begin(), zeroed.end(), '*', '0');
    // Either parser failing means the console cannot use the item at all; the range test runs only
    // on items both parsers accept.
    if (!ParseAddressMask(item, mask) || !ParseDottedAddress(zeroed, value))
      problems.push_back("item " + Quoted(item) +
                         " is no IPv4 address or pattern (four parts, each a number or *); "
                         "it matches no address");
    else if (!PartsInRange(item))
      problems.push_back("item " + Quoted(item) +
                         " has a part outside 0-255; it matches another address than it names");
  }
  return problems;
}

std::vector<std::string> ValueProblems(TSettingKind kind, const RegValue& value) {
  std::optional<std::string> problem;
  switch (kind) {
    case TSettingKind::Port:
      problem = PortProblem(value);
      break;
    case TSettingKind::Address:
      problem = AddressProblem(value.Text);
      break;
    case TSettingKind::HostPort:
      problem = HostPortProblem(value.Text);
      break;
    case TSettingKind::Url:
      problem = UrlProblem(value.Text);
      break;
    case TSettingKind::AddressList:
      // Allow-lists give one problem per bad item, not one at most.
      return AddressListProblems(value.Text);
    case TSettingKind::Directory:
      problem = FolderProblem(value.Text);
      break;
    // Every other kind, e.g. RulesFile, has no value test here.
    default:
      break;
  }
  return problem ? std::vector<std::string>{*problem} : std::vector<std::string>{};
}

std::optional<std::string> FolderProblem(const std::string& configured) {
  // A name that Trim leaves empty fails before any path conversion.
  if (Trim(configured).empty()) return std::string("no folder is named");
  const std::string native = NativePath(configured);
  const std::string named = configured + " (" + native + ")";
  struct stat st {};
  // An existing entry must be a directory this process can both write into and enter.
  if (::stat(native.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return "cannot create directory " + named + ": a file is in the way";
    if (Searchable(native)) return std::nullopt;
    return "cannot write to directory " + named + ": " + std::strerror(errno);
  }
  // The nearest part that exists decides whether the rest can be made.
  std::filesystem::path above = std::filesystem::path(native).parent_path();
  while (!above.empty() && ::stat(above.c_str(), &st) != 0) above = above.parent_path();
  // Nothing above exists, as for a relative path whose first part is missing, so the working
  // folder decides.
  if (above.empty()) above = ".";
  // A file in place of the nearest existing ancestor blocks creation below it.
  if (::stat(above.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    return "cannot create directory " + named + ": " + above.string() + " is no directory";
  if (Searchable(above.string())) return std::nullopt;
  return "cannot create directory " + named + ": " + above.string() + ": " + std::strerror(errno);
}

size_t NameDistance(std::string_view a, std::string_view b) {
  // Single-row edit distance: row[j] holds the distance from a's first i characters to b's first
  // j, and diagonal keeps the previous row's value at j-1. For example, "Port" against "prot"
  // gives 2, two substitutions.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const bool same = ToLowerAscii(a[i - 1]) == ToLowerAscii(b[j - 1]);
      // Deletion, insertion or substitution, where a substitution is free when the letters match,
      // ignoring ASCII case.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace zev
