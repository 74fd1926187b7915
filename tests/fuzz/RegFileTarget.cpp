// A .reg file for import, in any encoding. What must hold: a file that parses is
// exported again (keys and values as zevreg writes them) into a text that parses
// into the same keys and values, so an export of imported settings imports as the
// same settings.
#include <cstdio>

#include "FuzzTargets.h"
#include "tools/zevreg/RegFileParser.h"
#include "tools/zevreg/RegFileWriter.h"

namespace zev::fuzz {
namespace {

bool SameValue(const RegValue& a, const RegValue& b) {
  return a.Name == b.Name && a.Type == b.Type && a.Text == b.Text && a.Number == b.Number &&
         a.Lines == b.Lines && a.Bytes == b.Bytes;
}

// A value's data for a message, bytes outside printable ASCII as \xNN.
std::string Printable(const RegValue& v) {
  std::string data = v.Text + "|" + std::to_string(v.Number) + "|" + std::to_string(v.Lines.size()) +
                     "|" + std::string(v.Bytes.begin(), v.Bytes.end());
  std::string out;
  char hex[8];
  for (unsigned char c : data.substr(0, 120)) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

std::string Describe(const RegOp& before, const RegOp& after) {
  return "line " + std::to_string(before.Line) + " \"" + before.Value.Name + "\" " +
         RegTypeName(before.Value.Type) + " [" + Printable(before.Value) + "] came back as " +
         RegTypeName(after.Value.Type) + " [" + Printable(after.Value) + "]";
}

// The keys and values of the operations, one dump per key line; false when the
// operations delete something, which an export cannot say.
bool AsDumps(const std::vector<RegOp>& ops, std::vector<RegKeyDump>& dumps) {
  for (const RegOp& op : ops) {
    if (op.Kind == RegOpKind::CreateKey) {
      dumps.push_back({op.Key, {}});
    } else if (op.Kind == RegOpKind::SetValue && !dumps.empty() && dumps.back().Key == op.Key) {
      dumps.back().Values.push_back(op.Value);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

void FuzzRegFile(std::string_view input) {
  static const std::string path = ScratchSubdir("reg") + "/import.reg";
  WriteBytes(path, input);
  std::vector<RegOp> ops;
  if (!ParseRegFile(path, &ops)) return;
  std::vector<RegKeyDump> dumps;
  if (!AsDumps(ops, dumps)) return;
  const std::string exported = FormatRegText(dumps);
  std::vector<RegOp> again;
  const Status reread = ParseRegText(exported, "export.reg", &again);
  Expect(static_cast<bool>(reread), "the export does not parse: " + reread.message());
  Expect(again.size() == ops.size(), "the export holds another number of entries");
  for (size_t i = 0; i < ops.size(); ++i)
    Expect(again[i].Kind == ops[i].Kind && again[i].Key == ops[i].Key &&
               SameValue(again[i].Value, ops[i].Value),
           "entry changed by export and import: " + Describe(ops[i], again[i]));
}

}  // namespace zev::fuzz
