#include "platform/Platform.h"

#include <sys/statvfs.h>

#include <iostream>

#include "platform/HomeRegistry.h"
#include "platform/NativePath.h"

namespace zev {

SystemPlatform::SystemPlatform(const std::string& programName) : FEvents(programName) {
  Status status;
  FStore = OpenHomeRegistry(&status);
  if (FStore) return;
  FStoreProblem = status.message();
  // SQLite says "disk I/O error" when it has no room for its journal: that is
  // no fault of the store, and a start may work once there is room again.
  struct statvfs fs {};
  if (::statvfs(ZevHome().c_str(), &fs) == 0 && fs.f_bavail == 0) {
    FStoreProblem += " (no space left on the file system of " + ZevHome() + ")";
    FStoreExitCode = kExitFailure;
  }
  std::cerr << programName << ": " << FStoreProblem << "\n";
}

}  // namespace zev
