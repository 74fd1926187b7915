// SmtpPath: the arguments of MAIL and RCPT - the path with its address, the
// parameters, and whether an address can go into the gateway's files.
//
// Stateless; any thread. Trust: every byte is the peer's. An address goes into a
// line of the received-mail file and from there into job files, both in the ANSI
// code page (AnsiCodePage), so only an address the code page carries as it is can
// be taken; nothing is ever changed to fit.
// Failure: the functions report by their result; only the code page conversion may
// throw (std::runtime_error, when the configured code page is unknown).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zev {

// Parses "FROM:<path> params" (keyword "FROM:" or "TO:"): the address alone, with
// a source route dropped, and the parameter text. A missing bracket pair is
// tolerated, as many clients send one. False on a syntax error, and for an address
// with control characters or angle brackets.
bool ParsePath(std::string_view arg, std::string_view keyword, std::string& address,
               std::string_view& params);

// Checks the MAIL parameters this server knows: SIZE=n (the declared size goes to
// size), BODY=7BIT|8BITMIME and SMTPUTF8 (an address in UTF-8 is taken with or
// without it). Returns the name of the first unknown or malformed one, or "" when
// all are fine.
std::string CheckMailParams(std::string_view params, int64_t& size);

enum class TAddressText {
  Ok,             // valid UTF-8 that the code page carries
  NotUtf8,        // not well-formed UTF-8
  NotInCodePage,  // a character the code page lacks
};
TAddressText CheckAddressText(std::string_view address);

}  // namespace zev
