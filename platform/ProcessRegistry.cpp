/*
 * Keeps one Registry for the whole process behind a mutex, reopened when RegistryPath() changes;
 * callers share ownership of it.
 */
#include "platform/ProcessRegistry.h"

#include <mutex>

#include "platform/NativePath.h"

namespace zev {

std::shared_ptr<Registry> ProcessRegistry(Status* status) {
  static std::mutex mutex;
  static std::shared_ptr<Registry> registry;
  std::lock_guard lock(mutex);
  const std::string path = RegistryPath();
  if (!registry || registry->Path() != path) {
    // Creates the home folder first, because Open makes only the store file, not its folder.
    ForceDirectories(ZevHome());
    Status s;
    registry = Registry::Open(path, &s);
    // A failed open leaves registry null, so the next call tries again.
    if (status) *status = s;
  } else if (status) {
    *status = Status::Ok();
  }
  return registry;
}

}  // namespace zev
