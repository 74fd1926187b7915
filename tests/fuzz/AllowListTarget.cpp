// The IPv4 allow-lists (AllowedRemoteIPs of the console, the allow entries of the
// SMTP rules): an address, a line feed, then the list. What must hold: the local
// address is always admitted, an address written in the list as a plain dotted quad
// is admitted, and an empty list admits nothing else.
#include <algorithm>

#include "FuzzTargets.h"
#include "common/ksLib2.h"

namespace zev::fuzz {
namespace {

// "a.b.c.d" with each part 0 to 255 in up to three digits.
bool IsPlainDottedQuad(const std::string& text) {
  int parts = 0;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    const std::string part = text.substr(start, dot == std::string::npos ? dot : dot - start);
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(part) > 255)
      return false;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

}  // namespace

void FuzzAllowList(std::string_view input) {
  const size_t split = input.find('\n');
  const std::string address(input.substr(0, split));
  const std::string list(split == std::string_view::npos ? "" : input.substr(split + 1));

  const bool allowed = IsAddressAllowed(address, list);
  IsValidAddressList(list);
  int64_t mask = 0, value = 0;
  ParseAddressMask(address, mask);
  ParseDottedAddress(address, value);

  Expect(IsAddressAllowed("127.0.0.1", list), "the local address refused");
  const std::vector<std::string> items = SplitDelimitedList(list);
  for (const std::string& item : items)
    if (IsPlainDottedQuad(item))
      Expect(IsAddressAllowed(item, list), "a listed address refused: " + item);
  if (Trim(list).empty())
    Expect(!allowed || Trim(address) == "127.0.0.1", "admitted by an empty list: " + address);
}

}  // namespace zev::fuzz
