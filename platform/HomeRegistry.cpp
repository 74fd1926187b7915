/*
 * Creates the state root before opening its registry, so a fresh machine gets a directory for the
 * store.
 */
#include "platform/HomeRegistry.h"

#include "platform/NativePath.h"

namespace zev {

std::shared_ptr<Registry> OpenHomeRegistry(Status* status) {
  ForceDirectories(ZevHome());
  Status s;
  std::shared_ptr<Registry> registry = Registry::Open(RegistryPath(), &s);
  if (status) *status = s;
  return registry;
}

}  // namespace zev
