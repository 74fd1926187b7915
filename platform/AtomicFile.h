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

#include <functional>
#include <set>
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
// Before Commit nothing is visible.
//
// The files come in groups (one mail's job files): a group is handed over whole
// or refused on its own, so one group whose target directory is missing never
// holds, repeats or takes back another group's files. Files added after the last
// EndGroup form a last group of their own.
//
// Failure: a Status naming the step and the path.
class TAtomicBatch {
 public:
  // One file as Commit will hand it over.
  struct TPlanned {
    std::string Temp, Target;
  };
  // The groups a commit is about to rename, each with the tag it was given.
  struct TPlannedGroup {
    std::string Tag;
    std::vector<TPlanned> Files;
  };
  struct TGroupResult {
    Status Result;           // ok: every file of the group is in place
    size_t HandedOver = 0;   // files renamed into place (all of them when ok)
  };
  struct TCommitResult {
    // Not ok: nothing at all was handed over (a flush failed or the intent could
    // not be recorded); Groups is then empty.
    Status Batch;
    std::vector<TGroupResult> Groups;  // in the order of the groups
    // Every file of every group handed over; otherwise the first failure.
    Status First() const {
      if (!Batch) return Batch;
      for (const TGroupResult& g : Groups)
        if (!g.Result) return g.Result;
      return Status::Ok();
    }
  };
  // Called once the files are on disk and before the first rename, with the
  // groups that will be renamed; a failure stops the commit before any rename.
  using TIntent = std::function<Status(const std::vector<TPlannedGroup>&)>;

  TAtomicBatch() = default;
  ~TAtomicBatch();  // discards what was not committed
  TAtomicBatch(const TAtomicBatch&) = delete;
  TAtomicBatch& operator=(const TAtomicBatch&) = delete;

  // Writes bytes for path under a temporary name (how as for WriteFileAtomic). A
  // failed write leaves nothing behind and the batch as it was. Without Replace,
  // a path that a file of the batch will take fails with EEXIST at once.
  Status Add(const std::string& path, std::string_view bytes, const TAtomicWrite& how = {});
  size_t Size() const { return FFiles.size(); }
  // Removes the files added since Size() was mark (within the open group).
  void DiscardFrom(size_t mark);
  // Closes the group of the files added since the previous one, under tag.
  void EndGroup(std::string tag);
  // Flushes, records the intent (when given), renames and syncs as above. A group
  // whose target directory is missing is refused before the intent and its files
  // dropped. A group whose rename fails is refused without a rename of the others
  // being undone; its files not renamed stay in the batch, the only ones left, for
  // the caller to discard (DiscardFrom(0)) once it has noted the failure - until
  // then the intent still finds them.
  TCommitResult Commit(const TIntent& intent = {});

 private:
  struct TEntry {
    std::string Temp, Target;
    int Fd = -1;  // open until the flush; -1 once flushed and closed
    bool Replace = true;
  };
  struct TGroup {
    std::string Tag;
    size_t End = 0;  // one past its last file
  };
  // Flushes and closes every file still open; the first error.
  Status FlushAll();
  // Ok, or why a target directory of the files [from, to) cannot take them;
  // seen holds the folders found usable so far, and gains these.
  Status TargetsUsable(size_t from, size_t to, std::set<std::string>& seen) const;
  TGroupResult RenameGroup(size_t from, size_t to, std::set<std::string>& dirs);
  // The groups whose target folders can take them; usable gets each group's answer.
  std::vector<TPlannedGroup> PlanGroups(std::vector<Status>& usable) const;
  // Syncs each folder files were renamed into; a failure goes to the groups there.
  void SyncTargets(const std::set<std::string>& dirs, TCommitResult& result) const;

  std::vector<TEntry> FFiles;
  std::vector<TGroup> FGroups;
  size_t FOpen = 0;  // entries with an open descriptor
};

}  // namespace zev
