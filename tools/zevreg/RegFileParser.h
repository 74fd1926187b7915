// RegFileParser: the changes a .reg file describes, as a list of operations that
// each remember the line they came from. It does not touch the store; the caller
// applies the list in one transaction, so a bad line leaves nothing half-imported.
//
// Trusts nothing: the file comes from outside (another machine, an editor), so every
// line is checked and the first malformed one stops the parse with its line number.
// Understands what regedit writes ("Windows Registry Editor Version 5.00" or
// "REGEDIT4"; [KEY], [-KEY], "name"=..., @=..., "name"=-, string, dword: with 1 to
// 8 hex digits, hex:, hex(n):, backslash continuation, ";" comments) below
// HKEY_LOCAL_MACHINE only. Keys are taken as written (see MapWow64GatewayKey).
// Stateless, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Registry.h"
#include "platform/Status.h"

namespace zev {

enum class RegOpKind { CreateKey, DeleteKey, SetValue, DeleteValue };

struct RegOp {
  RegOpKind Kind = RegOpKind::CreateKey;
  std::string Key;  // below HKEY_LOCAL_MACHINE, normalized
  RegValue Value;   // SetValue: the value; DeleteValue: only its Name
  int Line = 0;     // 1-based line of the file where the operation starts
};

// Parses the text of a .reg file, already decoded to UTF-8. fileName only labels the
// messages. On failure returns "FILE:LINE: what is wrong"; ops then holds what came
// before the bad line and is meant to be dropped.
Status ParseRegText(std::string_view text, const std::string& fileName, std::vector<RegOp>* ops);
// Reads the file, decodes its encoding and parses it. Errors name the file as given.
Status ParseRegFile(const std::string& path, std::vector<RegOp>* ops);

}  // namespace zev
