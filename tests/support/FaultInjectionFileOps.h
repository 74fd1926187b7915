// FaultInjectionFileOps: the system's file operations with a record of what a
// power loss would keep. Every call but a sync goes to the disk as usual (a sync
// is only recorded: the record decides what survives). Beside it the object
// remembers, per file it wrote, the bytes as of its last fsync, and per directory,
// the names made, renamed or removed since that directory was last synced (with
// what each name held before).
//
// CutAfter(n) makes every operation after the n-th fail with EIO, as if the
// machine had stopped there; Operations() counts them, so a test can run a
// scenario once and then cut it at every point. DropUnsyncedData() then turns the
// real directory tree into what the disk would hold after the power came back:
// each name changed since its directory's last sync holds again what it held at
// that sync, and each file the bytes of its last fsync (a file never synced is
// empty). Files met for the first time count as on disk as they are.
//
// Installs itself process-wide for its lifetime (TScopedFileOps). Safe to call
// from any thread. Only the calls the gateway makes are modelled: new files
// written from the start, renames and removals of plain files.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileOps.h"

namespace zev::test {

class FaultInjectionFileOps final : public TFileOps {
 public:
  FaultInjectionFileOps() = default;

  // Operations so far (each call counts, failed or not).
  int64_t Operations() const;
  // One line per operation so far ("rename <from> <to>"), for a test's messages.
  std::vector<std::string> Journal() const;
  // Every operation after the n-th fails with EIO and changes nothing.
  void CutAfter(int64_t n);
  // Rewinds the real tree to the power-loss state (see above); afterwards the
  // operations work again and what is on disk counts as synced.
  void DropUnsyncedData();

  int Open(const std::string& path, int flags, mode_t mode) override;
  int OpenUnique(std::string& pattern, int flags) override;
  ssize_t Write(int fd, const void* data, size_t size) override;
  int Sync(int fd) override;
  int Close(int fd) override;
  int Rename(const std::string& from, const std::string& to, bool replace) override;
  int Unlink(const std::string& path) override;
  int SyncDirectory(const std::string& dir) override;

 private:
  using TFileId = std::optional<size_t>;  // index into FFiles; nullopt: no file
  struct TFile {
    std::string Name;     // where it was first seen, for the journal
    std::string Written;  // the bytes as written so far
    std::string Synced;   // the bytes as of the last fsync
  };

  // Counts and notes the operation; false (errno EIO) when it comes after the cut.
  bool Admit(const std::string& what);
  // The journal's name of a descriptor's file.
  std::string NameOf(int fd) const;
  TFileId FileAt(const std::string& path);
  size_t NewFile(const std::string& path);
  // Notes that the name path changes now, unless it already changed since its
  // directory's last sync; before is what it held at that sync.
  void Changing(const std::string& path, TFileId before);

  mutable std::mutex FMutex;
  std::vector<std::string> FJournal;
  std::optional<int64_t> FCut;
  std::vector<TFile> FFiles;
  std::map<int, size_t> FOpen;           // descriptor -> file
  std::map<std::string, size_t> FNames;  // path -> file, as the tree is now
  std::map<std::string, std::map<std::string, TFileId>> FUnsynced;  // dir -> name -> before
  TScopedFileOps FScope{*this};  // last: installed once all else is made
};

}  // namespace zev::test
