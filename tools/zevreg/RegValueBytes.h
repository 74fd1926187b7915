// RegValueBytes: a value's data as the bytes Windows keeps for it, which is how .reg
// files write every type but strings and dwords: text as UTF-16LE with a terminating
// NUL (in REGEDIT4 files the ANSI code page instead), a multi-string as terminated
// strings followed by an empty one, numbers little-endian. Stateless, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Registry.h"

namespace zev {

// Parses "xx,xx,..." (spaces allowed, one trailing comma tolerated). False for a
// malformed element, which is then copied to *bad.
bool ParseHexByteList(std::string_view list, std::vector<uint8_t>* bytes, std::string* bad);
// Builds a value of the given type from its bytes; unicode selects UTF-16LE text over
// ANSI. False with a short reason in *problem when the bytes cannot be that type
// (odd-length UTF-16, a dword that is not 4 bytes, ...).
bool ValueFromBytes(const std::string& name, RegType type, const std::vector<uint8_t>& bytes,
                    bool unicode, RegValue* value, std::string* problem);
// The bytes of a value, text as UTF-16LE.
std::vector<uint8_t> ValueToBytes(const RegValue& value);

}  // namespace zev
