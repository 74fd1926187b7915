// zevreg query: prints keys and values in reg.exe's layout.
#include <cstdio>
#include <ostream>

#include "tools/zevreg/RegCommands.h"
#include "tools/zevreg/RegKeyName.h"

namespace zev {
namespace {

constexpr char kIndent[] = "    ";

std::string ValueLine(const std::string& name, const std::string& type, const std::string& data) {
  return kIndent + (name.empty() ? std::string("(Default)") : name) + kIndent + type + kIndent +
         data + "\n";
}

void PrintKeyHeader(std::ostream& out, const std::string& key) {
  out << "\n" << FullKeyName(key) << "\n";
}

void PrintValue(std::ostream& out, const RegValue& value) {
  out << ValueLine(value.Name, RegTypeName(value.Type), QueryDataText(value));
}

// The key's values, then its subkeys: as names, or with /s as blocks of their own.
void PrintKey(Registry& reg, const std::string& key, bool recurse, std::ostream& out) {
  // Read before anything is printed: a key the store cannot read shows no header.
  const std::vector<RegValue> values = reg.Values(key);
  const std::vector<std::string> subKeys = reg.SubKeys(key);
  PrintKeyHeader(out, key);
  for (const RegValue& value : values) PrintValue(out, value);
  if (recurse) {
    for (const std::string& sub : subKeys) PrintKey(reg, ChildKey(key, sub), true, out);
    return;
  }
  if (!subKeys.empty()) out << "\n";
  for (const std::string& sub : subKeys) out << FullKeyName(ChildKey(key, sub)) << "\n";
}

// /v or /ve with /s: every key of the tree that holds the value. Returns the count.
int SearchValue(Registry& reg, const std::string& key, const std::string& name, std::ostream& out) {
  int found = 0;
  if (const auto value = reg.GetValue(key, name)) {
    PrintKeyHeader(out, key);
    PrintValue(out, *value);
    ++found;
  }
  for (const std::string& sub : reg.SubKeys(key))
    found += SearchValue(reg, ChildKey(key, sub), name, out);
  return found;
}

int QueryValue(Registry& reg, const TQueryArgs& args, TCommandIo& io) {
  const std::string& name = *args.Value;
  if (args.Recurse) {
    const int found = SearchValue(reg, args.Key, name, io.Out);
    if (found == 0) return ReportNotFound(io);
    io.Out << "\nEnd of search: " << found << " match(es) found.\n";
    return 0;
  }
  const auto value = reg.GetValue(args.Key, name);
  if (!value && !name.empty()) return ReportNotFound(io);
  PrintKeyHeader(io.Out, args.Key);
  // Every key has a default value on Windows, set or not.
  if (value)
    PrintValue(io.Out, *value);
  else
    io.Out << ValueLine("", "REG_SZ", "(value not set)");
  return 0;
}

std::string HexDigits(const std::vector<uint8_t>& bytes) {
  std::string out;
  char pair[3];
  for (uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    out += pair;
  }
  return out;
}

}  // namespace

std::string QueryDataText(const RegValue& value) {
  switch (value.Type) {
    case RegType::Sz:
    case RegType::ExpandSz:
      return value.Text;
    case RegType::Dword:
    case RegType::Qword: {
      char buf[24];
      std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value.Number));
      return buf;
    }
    case RegType::MultiSz: {
      std::string joined;
      for (size_t i = 0; i < value.Lines.size(); ++i) joined += (i ? "\\0" : "") + value.Lines[i];
      return joined;
    }
    default:
      return HexDigits(value.Bytes);
  }
}

int QueryCommand(Registry& reg, const TQueryArgs& args, TCommandIo& io) {
  if (!reg.KeyExists(args.Key)) return ReportNotFound(io);
  if (args.Value) return QueryValue(reg, args, io);
  PrintKey(reg, args.Key, args.Recurse, io.Out);
  return 0;
}

}  // namespace zev
