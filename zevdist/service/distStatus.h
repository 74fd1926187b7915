// distStatus: the service's reaction to each pass status - the events it writes,
// the retry rule for failed passes, and whether the service must shut down.
// Service thread only.
#pragma once

#include <functional>

namespace zev {

// Reacts to one pass status. wait(ms) performs the retry pause. Returns true when
// the status is fatal and the service must shut itself down.
bool ReactToPassStatus(int status, const std::function<void(int ms)>& wait);

}  // namespace zev
