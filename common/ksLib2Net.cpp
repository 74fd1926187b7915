// IPv4 allow-lists and the local host's name and address (ksLib2).
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "common/ksLib2.h"

namespace zev {
namespace {

// Default mask: an item without wildcards compares all 32 bits of the address.
constexpr int64_t kFullMask = 0xFFFFFFFF;

// The four texts of a dotted address, one per octet position, as SplitDotted leaves them.
struct DottedParts {
  std::string Part[4];
};

// Splits at the first three dots. A missing dot leaves that part empty and the rest
// for the later parts, so "10.1.2" gives "10", "1", "", "2".
DottedParts SplitDotted(const std::string& text) {
  DottedParts d;
  std::string rest = text;
  for (int i = 0; i < 3; ++i) {
    const size_t dot = rest.find('.');
    if (dot == std::string::npos) continue;
    d.Part[i] = rest.substr(0, dot);
    rest.erase(0, dot + 1);
  }
  // Whatever follows the third dot goes here whole, so "1.2.3.4.5" gives "4.5", which ToInt64
  // rejects.
  d.Part[3] = rest;
  return d;
}

// Drops leading and trailing bytes at or below the space; the unsigned cast keeps bytes above 127,
// which are part of UTF-8 text.
std::string TrimBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

bool ItemAllows(int64_t address, const std::string& item) {
  int64_t mask = 0, value = 0;
  if (!ParseAddressMask(item, mask)) return false;
  std::string zeroed = item;
  std::replace(zeroed.begin(), zeroed.end(), '*', '0');
  if (!ParseDottedAddress(zeroed, value)) return false;
  return (address & mask) == (value & mask);
}

}  // namespace

bool ParseDottedAddress(const std::string& text, int64_t& value) {
  const DottedParts d = SplitDotted(text);
  int64_t p[4];
  for (int i = 0; i < 4; ++i)
    if (!ToInt64(d.Part[i], p[i])) return false;
  // Parts are not range-checked; unsigned arithmetic keeps odd input well defined.
  const uint64_t v =
      (uint64_t(p[0]) << 24) + (uint64_t(p[1]) << 16) + (uint64_t(p[2]) << 8) + uint64_t(p[3]);
  value = static_cast<int64_t>(v);
  return true;
}

// The mask is reset first, so a false result still leaves the full mask. Only a part that is
// exactly "*" counts as a wildcard; "1*" does not.
bool ParseAddressMask(const std::string& text, int64_t& mask) {
  mask = kFullMask;
  if (text.empty()) return false;
  const DottedParts d = SplitDotted(text);
  // From right to left, so the leftmost wildcard decides.
  static const int64_t kMasks[4] = {0, 0xFF000000, 0xFFFF0000, 0xFFFFFF00};
  for (int i = 3; i >= 0; --i)
    if (d.Part[i] == "*") mask = kMasks[i];
  return std::none_of(std::begin(d.Part), std::end(d.Part),
                      [](const std::string& p) { return p.empty(); });
}

// Loopback is accepted before the list is looked at, even with an empty list. Any other address is
// refused when the list is empty or the address does not parse; otherwise the first matching item
// allows it.
bool IsAddressAllowed(const std::string& address, const std::string& list) {
  const std::string addr = TrimBlanks(address);
  const std::string items = TrimBlanks(list);
  if (addr == "127.0.0.1") return true;
  if (items.empty()) return false;
  int64_t value = 0;
  if (!ParseDottedAddress(addr, value)) return false;
  for (const std::string& item : SplitDelimitedList(items))
    if (ItemAllows(value, item)) return true;
  return false;
}

// An empty list has no items and is valid. Each item needs three dots and no empty part, and its
// digits, with dots and stars removed, must form an int64, so "*.*.*.*" leaves no digits and is
// rejected.
bool IsValidAddressList(const std::string& list) {
  for (const std::string& item : SplitDelimitedList(list)) {
    int64_t mask = 0, number = 0;
    if (!ParseAddressMask(item, mask)) return false;
    std::string digits = item;
    std::erase_if(digits, [](char c) { return c == '.' || c == '*'; });
    if (!ToInt64(digits, number)) return false;
  }
  return true;
}

// Resolves the host's own name for IPv4 and formats only the first result; s_addr is in network
// byte order, so its bytes in memory order are the dotted octets. Any failure gives an empty
// string.
std::string LocalAddress() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return "";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return "";
  std::string out;
  if (res->ai_addr && res->ai_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
    const auto* b = reinterpret_cast<const unsigned char*>(&sin->sin_addr.s_addr);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    out = buf;
  }
  ::freeaddrinfo(res);
  return out;
}

std::string ComputerName() {
  char host[256] = {};
  // The zeroed buffer and the size one less than it keep a terminating zero even when the name
  // fills the buffer.
  if (::gethostname(host, sizeof host - 1) != 0) return "";
  return host;
}

}  // namespace zev
