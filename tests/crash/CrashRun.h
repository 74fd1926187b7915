// CrashRun: what the crash tests share. The random seed is fixed unless
// ZEV_CRASH_SEED names another and is printed, so a failing run can be replayed
// with the same kill delays; the number of kills can be raised the same way for a
// longer soak. Header-only.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zev::test {

// The value of an environment variable as a number, or fallback when it is unset
// or not a number.
inline uint32_t EnvNumber(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  return *end == '\0' ? static_cast<uint32_t>(value) : fallback;
}

// The seed of this run, printed with the way to replay it.
inline uint32_t CrashSeed(const char* test) {
  const uint32_t seed = EnvNumber("ZEV_CRASH_SEED", 20240611);
  std::printf("[%s] seed %u (replay: ZEV_CRASH_SEED=%u)\n", test, seed, seed);
  return seed;
}

// The names of the entries of a directory (hidden ones too), none when it is
// missing.
inline std::vector<std::string> EntriesOf(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  return names;
}

}  // namespace zev::test
