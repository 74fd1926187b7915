// EventThrottle: keeps a failure that repeats from flooding the event log. The
// first event of its kind (source, identifier, text) is written at once; the same
// again within a minute is only counted; the first one after that minute is
// written with the count of those held back. A storm of a thousand identical
// events a second thus costs one event a minute, and nobody loses the number.
//
// Threads: one owner (the daemon's service thread). Times come from Now().
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "platform/Clock.h"

namespace zev {

class TEventThrottle {
 public:
  explicit TEventThrottle(std::chrono::seconds window = std::chrono::seconds(60))
      : FWindow(window) {}
  // The text to write now, or nothing when this event is held back.
  std::optional<std::string> Admit(const std::string& source, uint32_t id,
                                   const std::string& text);

 private:
  using TKey = std::tuple<std::string, uint32_t, std::string>;
  struct TSeen {
    TimePoint Written{};
    int64_t HeldBack = 0;
  };
  void ForgetOld(TimePoint now);

  std::chrono::seconds FWindow;
  std::map<TKey, TSeen> FSeen;
};

}  // namespace zev
