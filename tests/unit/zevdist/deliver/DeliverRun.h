// DeliverRun: zevdeliver's command run in-process, its message held in memory and
// handed over a few octets at a time, so that a CR and its LF may come in two
// reads. Header-only: zevdeliver's tests use it.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zevdist/deliver/DeliverCommand.h"

namespace zev::test {

struct DeliverRun {
  int Code = -1;
  std::string Out, Err;
};

// The message in pieces of at most piece octets, then its end.
inline TDeliveryInput PiecesOf(std::string message, size_t piece = 5) {
  auto offset = std::make_shared<size_t>(0);
  return [message = std::move(message), piece, offset](char* buffer, size_t size) -> ssize_t {
    const size_t n = std::min({piece, size, message.size() - *offset});
    std::memcpy(buffer, message.data() + *offset, n);
    *offset += n;
    return static_cast<ssize_t>(n);
  };
}

inline DeliverRun RunDeliver(const std::vector<std::string>& args, const TDeliveryInput& input) {
  std::ostringstream out, err;
  DeliverRun run;
  run.Code = RunDeliverCommand(args, input, out, err);
  run.Out = out.str();
  run.Err = err.str();
  return run;
}

inline DeliverRun RunDeliver(const std::vector<std::string>& args, const std::string& message) {
  return RunDeliver(args, PiecesOf(message));
}

}  // namespace zev::test
