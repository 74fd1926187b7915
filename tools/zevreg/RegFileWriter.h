// RegFileWriter: keys and their values as the text of a "Windows Registry Editor
// Version 5.00" file, laid out the way regedit lays it out, so a file exported here
// reads like one exported on Windows: the header and a blank line, then per key a
// [HKEY_LOCAL_MACHINE\...] line, its values and a blank line; strings quoted with
// \\ and \" escaped, dwords as dword:%08x, every other type as a lower-case hex byte
// list (hex:, hex(2):, hex(7):, hex(b):, ...) wrapped before column 80 with ",\" and
// a two-space indent. The text is UTF-8 with CR LF line ends; EncodeUtf16LeWithBom
// gives the bytes regedit writes. Never fails; stateless.
#pragma once

#include <string>
#include <vector>

#include "platform/Registry.h"

namespace zev {

struct RegKeyDump {
  std::string Key;  // below HKEY_LOCAL_MACHINE
  std::vector<RegValue> Values;
};

// The whole file text for the keys, in the given order.
std::string FormatRegText(const std::vector<RegKeyDump>& keys);
// One value entry ("name"=data), continuation lines joined with CR LF, no final CR LF.
std::string FormatRegValue(const RegValue& value);

}  // namespace zev
