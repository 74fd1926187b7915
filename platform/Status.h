// Status: the small result type of the platform layer. Either ok or an error with
// a human-readable message (never a bare errno). Cheap to copy; thread-agnostic.
#pragma once

#include <string>
#include <utility>

namespace zev {

class Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message), true); }
  // An error built from errno, prefixed with what was being done.
  static Status FromErrno(const std::string& what, int err);

  bool ok() const { return !FFailed; }
  explicit operator bool() const { return ok(); }
  const std::string& message() const { return FMessage; }
  // The errno of an error made by FromErrno, so a caller can tell a full or
  // read-only file system from other failures; 0 otherwise.
  int Errno() const { return FErrno; }

 private:
  Status(std::string message, bool failed, int err = 0)
      : FMessage(std::move(message)), FFailed(failed), FErrno(err) {}
  std::string FMessage;
  bool FFailed = false;
  int FErrno = 0;
};

}  // namespace zev
