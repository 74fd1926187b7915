// FileOps: the calls that change what is on disk when the gateway hands a file on -
// create, write, flush, close, rename, remove, and the flush of a directory. They
// go through one process-wide object, so that a test can stand between the gateway
// and the disk (and play a power loss); the default calls the system directly.
// Reads do not come here.
//
// Each call is the system call of its name: a result below zero means failure with
// errno set. Any thread; the installed object must be safe to call from any
// thread and outlive its use.
#pragma once

#include <sys/types.h>

#include <string>

namespace zev {

class TFileOps {
 public:
  virtual ~TFileOps() = default;
  // open(2) for writing (flags name O_WRONLY or O_RDWR); the descriptor or -1.
  virtual int Open(const std::string& path, int flags, mode_t mode) = 0;
  // mkostemp(3): pattern ends in "XXXXXX", which the new file's name fills in.
  virtual int OpenUnique(std::string& pattern, int flags) = 0;
  virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
  // fsync(2).
  virtual int Sync(int fd) = 0;
  virtual int Close(int fd) = 0;
  // rename(2); with replace false it fails (EEXIST) when to exists.
  virtual int Rename(const std::string& from, const std::string& to, bool replace) = 0;
  virtual int Unlink(const std::string& path) = 0;
  // Flushes the entries of a directory (names made, renamed or removed in it).
  virtual int SyncDirectory(const std::string& dir) = 0;
  // Starts writing the file's data to disk without waiting (sync_file_range(2)), so a
  // later Sync finds less to do. Only a hint: it promises nothing and reports nothing.
  virtual void StartWriteback(int /*fd*/) {}
};

// The system's calls. A test double may derive from it and change one or two.
class TPosixFileOps : public TFileOps {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override;
  int OpenUnique(std::string& pattern, int flags) override;
  ssize_t Write(int fd, const void* data, size_t size) override;
  int Sync(int fd) override;
  int Close(int fd) override;
  int Rename(const std::string& from, const std::string& to, bool replace) override;
  int Unlink(const std::string& path) override;
  int SyncDirectory(const std::string& dir) override;
  void StartWriteback(int fd) override;
};

// The process-wide file operations (the system's unless replaced).
TFileOps& CurrentFileOps();

// Installs ops as the process-wide file operations for the scope's lifetime; the
// previous ones come back when it ends. For tests: install while no other thread
// touches files.
class TScopedFileOps {
 public:
  explicit TScopedFileOps(TFileOps& ops);
  ~TScopedFileOps();
  TScopedFileOps(const TScopedFileOps&) = delete;
  TScopedFileOps& operator=(const TScopedFileOps&) = delete;

 private:
  TFileOps* const FPrevious;
};

}  // namespace zev
