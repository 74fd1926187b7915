#include "platform/Platform.h"

#include <iostream>

#include "platform/HomeRegistry.h"

namespace zev {

SystemPlatform::SystemPlatform(const std::string& programName) {
  Status status;
  FStore = OpenHomeRegistry(&status);
  if (!FStore)
    std::cerr << programName << ": settings store unavailable, using defaults: "
              << status.message() << "\n";
}

}  // namespace zev
