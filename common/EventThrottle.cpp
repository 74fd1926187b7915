#include "common/EventThrottle.h"

namespace zev {
namespace {

// Kinds remembered at most; beyond it the quiet ones are forgotten first.
constexpr size_t kKinds = 64;

}  // namespace

void TEventThrottle::ForgetOld(TimePoint now) {
  for (auto it = FSeen.begin(); it != FSeen.end();) {
    const bool quiet = now - it->second.Written >= FWindow && it->second.HeldBack == 0;
    it = quiet ? FSeen.erase(it) : std::next(it);
  }
  if (FSeen.size() >= kKinds) FSeen.clear();  // a flood of ever new texts: start afresh
}

std::optional<std::string> TEventThrottle::Admit(const std::string& source, uint32_t id,
                                                 const std::string& text) {
  const TimePoint now = Now();
  const TKey key{source, id, text};
  auto it = FSeen.find(key);
  if (it == FSeen.end()) {
    if (FSeen.size() >= kKinds) ForgetOld(now);
    FSeen.emplace(key, TSeen{now, 0});
    return text;
  }
  TSeen& seen = it->second;
  // A clock set back counts as a minute gone by, or the event would be held for good.
  if (now - seen.Written < FWindow && now >= seen.Written) {
    ++seen.HeldBack;
    return std::nullopt;
  }
  const int64_t held = seen.HeldBack;
  seen = {now, 0};
  if (held == 0) return text;
  return text + " (" + std::to_string(held) + " more since the last report)";
}

}  // namespace zev
