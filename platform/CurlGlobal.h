// CurlGlobal: libcurl's process-wide set-up, done once whichever thread asks first.
// Every user of libcurl in the process (the HTTP requests, the alert mail, the
// supervisord backend) calls it before its first handle.
//
// Any thread. Never raises: false when the set-up failed, and then no handle may
// be made.
#pragma once

namespace zev {

bool CurlGlobalInitOnce();

}  // namespace zev
