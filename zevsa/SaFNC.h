// SaFNC: the attendant's start-up, its check step and its clean-up. Service
// thread only.
#pragma once

namespace zev {

// Opens the log, resets the state and opens the watchdog key.
bool InitAttendant();
// One pass of the check step; does work at most once per second of the day.
// Returns the result code (0: no action).
int RunAttendantPass();
// Last watchdog values, releases the key, closes the log. Always true.
bool CleanupAttendant();

}  // namespace zev
