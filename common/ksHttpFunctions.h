// ksHttpFunctions: the blocking HTTP requests both daemons make (the cluster store,
// the attendant's API probes) and the TCP port probe, on libcurl. The status code is
// never examined: whatever body the server sends is the result; callers judge the
// body text.
//
// Time-outs: connecting has its own limit; after that a server that moves no byte
// for the function's receive/send limit ends the call (a silence, not a slow
// transfer, is what ends it). A ceiling on the whole call and on the body size
// keeps a trickling or endless server from holding a daemon's loop for long.
//
// Any thread; each call uses handles of its own. Failure: HttpGet raises
// std::runtime_error with the reason ("Cannot open URL <url> cause: ...", or
// "Unable to initialize libcurl" when the library cannot be set up).
#pragma once

#include <string>

namespace zev {

// GET with the agent "Tarn GETTER", connect, send and receive time-outs of 500 ms,
// no proxy, no cache (the request asks every cache on the way for a fresh answer).
// Follows the URL's scheme (http or https) and its redirects. Returns the response
// body, at most 16 MiB (a longer one fails the call rather than being cut short).
std::string HttpGet(const std::string& url);

// True when a TCP connection to the IPv4 address (dotted form) and port could be
// established within two seconds; the connection is shut down and closed at once.
// Never raises: a bad address or port is false too.
bool TcpPortOpen(int port, const std::string& address);

// libcurl's process-wide set-up, done once whichever thread asks first; false when
// it failed. The request functions call it themselves; any other user of libcurl in
// the process (the alert mail) calls it before its first handle.
bool CurlGlobalInitOnce();

}  // namespace zev
