// ReceivedMailFile: one received-mail file in the drop directory, written
// under "<stamp><n>.tmp" and handed to the worker by renaming it to the same name
// with ".eml" once it is complete and on disk. The stamp is the compact time stamp
// of now, n the connection number.
//
// Threads: one object per message, used by the thread that serves the connection.
// Files of different connections share nothing but the directory: a name is taken
// by creating its ".tmp" exclusively, and when the name is in use (two messages in
// the same millisecond on connections that share a number) a suffix "-1", "-2", ...
// is added. The ".tmp" is locked (flock, exclusive) while it is written, so the
// gateway's in-use probe sees it busy.
// Trust: the bytes are the caller's and are written as given; the name is made
// here from the clock and the connection number, never from what a peer sent.
// Failure: every function returns false when the file system refused; a file that
// is not committed is removed when the object goes. Nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zev {

class TReceivedMailFile {
 public:
  TReceivedMailFile() = default;
  TReceivedMailFile(const TReceivedMailFile&) = delete;
  TReceivedMailFile& operator=(const TReceivedMailFile&) = delete;
  // Removes the ".tmp" unless the file was committed.
  ~TReceivedMailFile();

  // Creates a new, locked ".tmp" file in dir (a native path) for connection n.
  bool Create(const std::string& dir, int64_t n);
  // Appends bytes (buffered).
  bool Write(std::string_view bytes);
  // Writes out, flushes to disk, renames to ".eml" (never over an existing file)
  // and flushes the directory. True only when all of it succeeded.
  bool Commit();
  // The file's path without its extension.
  const std::string& BasePath() const { return FBase; }

 private:
  bool WriteOut();

  int FFd = -1;
  std::string FDir;
  std::string FBase;
  std::string FBuffer;
  bool FCommitted = false;
};

}  // namespace zev
