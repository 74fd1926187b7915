/*
 * Parses the MAIL and RCPT arguments and vets what they carry. ParsePath splits the text after the
 * keyword into an address and parameter text, bracketed or bare, and drops any source route.
 * CheckMailParams walks that parameter text item by item. CheckAddressText decides whether an
 * address can be written unchanged in the ANSI code page.
 */
#include "zevdist/smtp/SmtpPath.h"

#include "platform/AnsiCodePage.h"
#include "platform/Ascii.h"
#include "platform/Utf16.h"

namespace zev {
namespace {

// An address goes into a line of the mail file, so it may hold no control
// characters (CR, LF and the like) and no angle brackets.
bool IsCleanAddress(std::string_view address) {
  for (const char c : address) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '<' || c == '>') return false;
  }
  return true;
}

}  // namespace

// Example: arg "from: <@r1,@r2:a@b> SIZE=10" with keyword "FROM:" gives address "a@b" and params
// "SIZE=10", since the keyword match ignores case.
bool ParsePath(std::string_view arg, std::string_view keyword, std::string& address,
               std::string_view& params) {
  if (!StartsWithIgnoreCase(arg, keyword)) return false;
  std::string_view rest = TrimSpaceTab(arg.substr(keyword.size()));
  std::string_view path;
  if (rest.starts_with('<')) {
    const size_t close = rest.find('>');
    if (close == std::string_view::npos) return false;
    path = rest.substr(1, close - 1);
    params = rest.substr(close + 1);
    // Only a space may follow the closing bracket, so "<a@b>x" is refused.
    if (!params.empty() && params.front() != ' ') return false;
  } else {
    const size_t blank = rest.find(' ');
    // Without brackets the path ends at the first space; with no space, all of rest is the path.
    path = rest.substr(0, blank);
    params = blank == std::string_view::npos ? std::string_view() : rest.substr(blank);
  }
  if (path.starts_with('@')) {  // "@relay1,@relay2:user@domain"
    const size_t colon = path.find(':');
    if (colon == std::string_view::npos) return false;
    path.remove_prefix(colon + 1);
  }
  params = TrimSpaceTab(params);
  if (!IsCleanAddress(path)) return false;
  address.assign(path);
  return true;
}

std::string CheckMailParams(std::string_view params, int64_t& size) {
  while (!(params = TrimSpaceTab(params)).empty()) {
    const size_t blank = params.find(' ');
    const std::string_view item = params.substr(0, blank);
    params = blank == std::string_view::npos ? std::string_view() : params.substr(blank);
    const size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? "" : item.substr(eq + 1);
    // At most 18 digits always fit in int64_t, so stoll cannot overflow here.
    if (EqualsIgnoreCase(key, "SIZE") && !value.empty() && value.size() < 19 &&
        value.find_first_not_of("0123456789") == std::string_view::npos) {
      size = std::stoll(std::string(value));
    } else if (!EqualsIgnoreCase(item, "SMTPUTF8") &&
               !(EqualsIgnoreCase(key, "BODY") &&
                 (EqualsIgnoreCase(value, "7BIT") || EqualsIgnoreCase(value, "8BITMIME")))) {
      // An item such as "=x" has an empty key, so the whole item is named instead.
      return std::string(key.empty() ? item : key);
    }
  }
  return "";
}

// The code page carries a character when it comes back from it unchanged; one it
// lacks comes back as "?".
TAddressText CheckAddressText(std::string_view address) {
  if (!IsValidUtf8(address)) return TAddressText::NotUtf8;
  // A character the code page lacks comes back as "?", so the round trip differs and the address
  // is refused.
  return AnsiToUtf8(Utf8ToAnsi(address)) == address ? TAddressText::Ok
                                                     : TAddressText::NotInCodePage;
}

}  // namespace zev
