#include "platform/Platform.h"

#include <iostream>

#include "platform/HomeRegistry.h"

namespace zev {

SystemPlatform::SystemPlatform(const std::string& programName) : FEvents(programName) {
  Status status;
  FStore = OpenHomeRegistry(&status);
  if (FStore) return;
  FStoreProblem = status.message();
  std::cerr << programName << ": " << FStoreProblem << "\n";
}

}  // namespace zev
