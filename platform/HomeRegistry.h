// HomeRegistry: opens the registry store of the current $ZEV_HOME (creating the
// home when missing). A program opens it once at start and hands it to its daemon
// object; each call is a new connection. Any thread.
#pragma once

#include <memory>

#include "platform/Registry.h"

namespace zev {

// A new connection to the store, or nullptr when it cannot be opened (the reason
// goes to *status).
std::shared_ptr<Registry> OpenHomeRegistry(Status* status = nullptr);

}  // namespace zev
