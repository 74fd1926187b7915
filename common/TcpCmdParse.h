// TcpCmdParse: the text rules of the console's input - how a received line is
// edited (backspace, TAB, trailing line-end characters) and how it is split into
// a command word and its arguments.
//
// Pure functions on strings: stateless, thread-safe, never throw except
// std::bad_alloc. The input comes straight from a network peer and is trusted in
// nothing: any bytes, any length (the connection bounds the length beforehand).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zev {

// At most this many parameters are taken from a line (command word included); the
// rest of the line is ignored.
inline constexpr int kMaxConsoleParams = 11;

using TConsoleParams = std::array<std::string, kMaxConsoleParams>;

// Applies the line editing of a terminal to a received line: each backspace (0x08)
// removes the character before it (a whole UTF-8 sequence), each TAB becomes
// spaces up to the next multiple of 8 columns, and CR and LF characters left at
// the end are removed.
std::string EditReceivedLine(std::string_view raw);

// Splits a line into parameters separated by spaces and TABs; a parameter that
// starts with a double quote runs to the next lone double quote ("" inside stands
// for one), or to the end of the line when it is never closed. Fills param from
// index 0, clears the entries not used and returns how many were found (0 to 11).
int32_t SplitConsoleParams(std::string_view line, TConsoleParams& param);

}  // namespace zev
