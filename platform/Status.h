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

 private:
  Status(std::string message, bool failed) : FMessage(std::move(message)), FFailed(failed) {}
  std::string FMessage;
  bool FFailed = false;
};

}  // namespace zev
