// ksHttpFunctions: the blocking HTTP requests both daemons make (the cluster store,
// the attendant's API probes) and the TCP port probe, on libcurl. The status code is
// never examined: whatever body the server sends is the result; callers judge the
// body text.
//
// Any thread; each call uses a handle of its own. Failure: HttpGet raises
// std::runtime_error with the reason ("Cannot open URL <url> cause: ...").
#pragma once

#include <string>

namespace zev {

// GET with the agent "Tarn GETTER", connect, send and receive time-outs of 500 ms,
// no proxy, no cache. Returns the response body.
std::string HttpGet(const std::string& url);

}  // namespace zev
