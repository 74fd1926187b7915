/*
 * Builds an error whose message is what, a colon, then strerror's text.
 */
#include "platform/Status.h"

#include <cstring>

namespace zev {

Status Status::FromErrno(const std::string& what, int err) {
  return Status(what + ": " + std::strerror(err), true, err);
}

}  // namespace zev
