// AtomicFile: the one way the gateway hands a file to a reader - written under a
// temporary name, flushed to disk, renamed into place, and the directory synced,
// so a reader never sees half a file and a crash or power loss leaves either the
// old state or the whole new file. Used for job files (in batches, TAtomicBatch),
// copies across file systems, settings exports and the received-mail file.
//
// Any thread: the only shared state is that of SyncDirectory, which threads share
// on purpose; a TAtomicBatch belongs to one thread. Failure: a Status naming the
// step and the path; a failed write leaves no temporary file behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/Status.h"

namespace zev {

struct TAtomicWrite {
  std::string TempDir;   // where the temporary file is made; "" means beside the target
  mode_t Mode = 0640;    // of the new file (before the umask)
  bool Replace = true;   // false: fail, leaving the target alone, when it exists
};

// Writes bytes to path as described above.
Status WriteFileAtomic(const std::string& path, std::string_view bytes,
                       const TAtomicWrite& how = {});

// Writes all of bytes to fd, resuming after interruptions and short writes.
Status WriteAll(int fd, std::string_view bytes, const std::string& what);
// Flushes the entries of a directory (a rename or a new name in it) to disk.
// Threads that ask at the same time share a sync that began after they asked.
Status SyncDirectory(const std::string& dir);
// Renames a complete, synced temporary file to target (with replace false it
// fails when target exists) and syncs target's directory. When the rename worked
// but the sync did not, temp is gone and the error names the sync.
Status CommitRename(const std::string& temp, const std::string& target, bool replace);

// Files handed over together: each is written under a temporary name as it is
// added; Commit flushes them all, renames each into place and syncs each target
// directory once. Each file's write-back starts as it is added, so the flushes at
// Commit find little left to do, and one directory sync serves the whole batch.
// Before Commit nothing is visible; a Commit that fails takes back every file of
// the batch, so it is all or nothing.
//
// Failure: a Status naming the step and the path.
class TAtomicBatch {
 public:
  TAtomicBatch() = default;
  ~TAtomicBatch();  // discards what was not committed
  TAtomicBatch(const TAtomicBatch&) = delete;
  TAtomicBatch& operator=(const TAtomicBatch&) = delete;

  // Writes bytes for path under a temporary name (how as for WriteFileAtomic). A
  // failed write leaves nothing behind and the batch as it was.
  Status Add(const std::string& path, std::string_view bytes, const TAtomicWrite& how = {});
  size_t Size() const { return FFiles.size(); }
  // Removes the files added since Size() was mark.
  void DiscardFrom(size_t mark);
  // Flushes, renames and syncs as above; afterwards the batch is empty.
  Status Commit();

 private:
  struct TEntry {
    std::string Temp, Target;
    int Fd = -1;  // open until the flush; -1 once flushed and closed
    bool Replace = true;
  };
  // Flushes and closes every file still open; the first error.
  Status FlushAll();
  void UndoRenames(size_t renamed);

  std::vector<TEntry> FFiles;
  size_t FOpen = 0;  // entries with an open descriptor
};

}  // namespace zev
