// AtomicFile: the one way the gateway hands a file to a reader - written under a
// temporary name, flushed to disk, renamed into place, and the directory synced,
// so a reader never sees half a file and a crash or power loss leaves either the
// old state or the whole new file. Used for job files, copies across file systems,
// settings exports and the received-mail file.
//
// Any thread; nothing is shared. Failure: a Status naming the step and the path;
// a failed write leaves no temporary file behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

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
Status SyncDirectory(const std::string& dir);
// Renames a complete, synced temporary file to target (with replace false it
// fails when target exists) and syncs target's directory. When the rename worked
// but the sync did not, temp is gone and the error names the sync.
Status CommitRename(const std::string& temp, const std::string& target, bool replace);

}  // namespace zev
