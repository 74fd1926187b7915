// zevreg import and export: moving keys between the store and .reg files.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <ostream>

#include "platform/AtomicFile.h"
#include "tools/zevreg/RegCommands.h"
#include "tools/zevreg/RegEncoding.h"
#include "tools/zevreg/RegFileParser.h"
#include "tools/zevreg/RegFileWriter.h"
#include "tools/zevreg/RegKeyName.h"

namespace zev {
namespace {

// Deleting what is not there is not an error in a .reg file, as with regedit.
Status ApplyOp(Registry& reg, const RegOp& op) {
  switch (op.Kind) {
    case RegOpKind::CreateKey:
      return reg.CreateKey(op.Key);
    case RegOpKind::DeleteKey:
      if (op.Key.empty()) return Status::Error("the root key cannot be deleted");
      return reg.KeyExists(op.Key) ? reg.DeleteKey(op.Key) : Status::Ok();
    case RegOpKind::SetValue:
      return reg.SetValue(op.Key, op.Value);
    case RegOpKind::DeleteValue:
      return reg.ValueExists(op.Key, op.Value.Name) ? reg.DeleteValue(op.Key, op.Value.Name)
                                                    : Status::Ok();
  }
  return Status::Error("unknown operation");
}

// The key and every key below it, parents before children, as regedit orders them.
void CollectTree(Registry& reg, const std::string& key, std::vector<RegKeyDump>* keys) {
  keys->push_back(RegKeyDump{key, reg.Values(key)});
  for (const std::string& sub : reg.SubKeys(key)) CollectTree(reg, ChildKey(key, sub), keys);
}

// Owner-only, like the store: settings hold passwords. Atomic, so a failed export
// never leaves a cut-off file in place of a good one.
Status WriteWholeFile(const std::string& path, const std::string& bytes) {
  TAtomicWrite how;
  how.Mode = 0600;
  return WriteFileAtomic(path, bytes, how);
}

// A 32-bit install on 64-bit Windows keeps the settings below WOW6432Node; taken
// as written they would land where no daemon reads them, and the daemons would run
// on defaults without a word. They go to the gateway's key, and the operator is told.
void MapWow64Keys(std::vector<RegOp>& ops, const std::string& file, TCommandIo& io) {
  bool told = false;
  for (RegOp& op : ops) {
    if (!MapWow64GatewayKey(&op.Key) || told) continue;
    io.Err << "zevreg: " << file << ":" << op.Line << ": " << FullKeyName(kWow64GatewayKey)
           << " (a 32-bit install on 64-bit Windows) is imported as "
           << FullKeyName(kGatewayKey) << ", the key the daemons read.\n";
    told = true;
  }
}

}  // namespace

int ImportCommand(Registry& reg, const std::string& file, TCommandIo& io) {
  std::vector<RegOp> ops;
  Status s = ParseRegFile(file, &ops);
  if (s) {
    MapWow64Keys(ops, file, io);
    s = reg.Transaction([&] {
      for (const RegOp& op : ops)
        if (Status applied = ApplyOp(reg, op); !applied)
          return Status::Error(file + ":" + std::to_string(op.Line) + ": " + applied.message());
      return Status::Ok();
    });
  }
  if (s) return ReportDone(io);
  ReportError(io, s);
  io.Err << "zevreg: nothing was imported.\n";
  return 1;
}

int ExportCommand(Registry& reg, const TExportArgs& args, TCommandIo& io) {
  if (!reg.KeyExists(args.Key)) return ReportNotFound(io);
  std::error_code ec;
  if (std::filesystem::exists(args.File, ec) &&
      !Confirmed(io, args.Force, "File " + args.File + " exists, overwrite(Yes/No)?", "/y"))
    return 1;
  std::vector<RegKeyDump> keys;
  // One transaction, so the file shows the tree as it was at one moment.
  Status s = reg.Transaction([&] {
    CollectTree(reg, args.Key, &keys);
    return Status::Ok();
  });
  if (s) s = WriteWholeFile(args.File, EncodeUtf16LeWithBom(FormatRegText(keys)));
  return s ? ReportDone(io) : ReportError(io, s);
}

}  // namespace zev
