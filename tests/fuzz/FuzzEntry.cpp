// The libFuzzer program of one target: ZEV_FUZZ_TARGET names it (see FuzzTargets.cpp).
// A broken property is reported like a crash, so libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzTargets.h"

namespace {

const zev::fuzz::TFuzzTarget& Target() {
  static const zev::fuzz::TFuzzTarget* target = zev::fuzz::FindFuzzTarget(ZEV_FUZZ_TARGET);
  if (!target) {
    std::fprintf(stderr, "no fuzz target named %s\n", ZEV_FUZZ_TARGET);
    std::abort();
  }
  return *target;
}

}  // namespace

// Adds the target's -max_len unless the command line gives one.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
  static std::vector<char*> args;
  static std::string maxLen = "-max_len=" + std::to_string(Target().MaxLen);
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, maxLen.data());
  args.push_back(nullptr);
  *argv = args.data();
  ++*argc;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    Target().Run(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const zev::fuzz::TFuzzViolation& v) {
    std::fprintf(stderr, "fuzz target %s: property broken: %s\n", ZEV_FUZZ_TARGET, v.what());
    std::abort();
  }
  return 0;
}
