// Test helper for the zevreg tests: a registry tree as comparable lines, one per key
// and one per value, every field of a value spelled out so that any difference
// shows in a failure message.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace zev::test {

inline std::string DescribeValue(const RegValue& v) {
  std::string out = "\"" + v.Name + "\" " + RegTypeName(v.Type) + " text=\"" + v.Text +
                    "\" number=" + std::to_string(v.Number) + " lines=[";
  for (size_t i = 0; i < v.Lines.size(); ++i) out += (i ? "|" : "") + v.Lines[i];
  out += "] bytes=";
  char pair[3];
  for (uint8_t b : v.Bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    out += pair;
  }
  return out;
}

inline void DumpTree(Registry& reg, const std::string& key, std::vector<std::string>* out) {
  out->push_back("[" + key + "]");
  for (const RegValue& v : reg.Values(key)) out->push_back("  " + DescribeValue(v));
  for (const std::string& sub : reg.SubKeys(key))
    DumpTree(reg, key.empty() ? sub : key + "\\" + sub, out);
}

inline std::vector<std::string> DumpTree(Registry& reg, const std::string& key) {
  std::vector<std::string> out;
  DumpTree(reg, key, &out);
  return out;
}

}  // namespace zev::test
