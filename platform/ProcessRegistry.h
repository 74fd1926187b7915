// ProcessRegistry: the registry store of the current $ZEV_HOME, opened once per
// process and shared by all its units. Re-opened when ZEV_HOME points elsewhere
// (tests switch homes). Thread-safe.
#pragma once

#include <memory>

#include "platform/Registry.h"

namespace zev {

// The open store, or nullptr when it cannot be opened (the reason goes to *status).
std::shared_ptr<Registry> ProcessRegistry(Status* status = nullptr);

}  // namespace zev
