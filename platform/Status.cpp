#include "platform/Status.h"

#include <cstring>

namespace zev {

Status Status::FromErrno(const std::string& what, int err) {
  return Error(what + ": " + std::strerror(err));
}

}  // namespace zev
