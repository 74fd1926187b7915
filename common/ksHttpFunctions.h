// ksHttpFunctions: the blocking HTTP requests both daemons make (the cluster store,
// the attendant's API probes) and the TCP port probe, on libcurl. The status code is
// never examined: whatever body the server sends is the result; callers judge the
// body text.
//
// Time-outs: connecting has its own limit; after that a server that moves no byte
// for the function's receive/send limit ends the call (a silence, not a slow
// transfer, is what ends it). A ceiling on the whole call (one second unless the
// caller asks otherwise) and on the body size keeps a trickling or endless server
// from holding a daemon's loop for longer than the requests promise.
//
// URLs are used as given, scheme and port included: https is spoken with the
// certificate checked against the system's trust store, so documents never go to
// an https cluster in the clear. The body requests (PUT, POST, DELETE) need the
// port written in the URL; without one they fail before any network activity.
//
// Any thread; each call uses handles of its own. Failure: HttpGet raises
// std::runtime_error with the reason ("Cannot open URL <url> cause: ..."); the body
// functions raise "HttpOpenRequest failed. <reason>"; all raise "Unable to
// initialize libcurl" when the library cannot be set up. An answer over its size
// limit raises THttpAnswerTooLarge (a std::runtime_error with the same texts).
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

// CurlGlobalInitOnce, which the request functions call themselves; any other user of
// libcurl in the process (the alert mail) calls it before its first handle.
#include "platform/CurlGlobal.h"

namespace zev {

// What a caller may change of one request's bounds; zero keeps the function's own.
struct THttpLimit {
  std::chrono::milliseconds Total{0};  // the whole call
  size_t MaxBody = 0;                  // the largest answer body
};

// A deadline for the requests this thread makes while the scope lives: each
// request's ceiling is cut to the time left, and one with almost nothing left
// fails at once with "no time left for the request". The attendant gives its
// cluster duties one per pass, so their requests together end within the pass's
// second instead of a second each. Scopes nest; the inner one holds while it lives.
class TScopedHttpDeadline {
 public:
  explicit TScopedHttpDeadline(std::chrono::steady_clock::time_point deadline);
  ~TScopedHttpDeadline();
  TScopedHttpDeadline(const TScopedHttpDeadline&) = delete;
  TScopedHttpDeadline& operator=(const TScopedHttpDeadline&) = delete;

 private:
  std::chrono::steady_clock::time_point FPrevious;
};

// The answer was larger than the request's limit allowed.
class THttpAnswerTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// GET with the agent "Tarn GETTER", connect, send and receive time-outs of 500 ms,
// at most 1 s for the whole call, no proxy, no cache (the request asks every cache
// on the way for a fresh answer). Follows the URL's scheme (http or https) and its
// redirects. Returns the response body, at most 16 MiB (a longer one fails the call
// rather than being cut short).
std::string HttpGet(const std::string& url);
std::string HttpGet(const std::string& url, const THttpLimit& limit);

// PUT, POST and DELETE with the request body as given (the callers send UTF-8
// JSON) and the header line "Content-Type: application/json; utf-8", accepting any
// media type. Agents "Tarn PUTTER", "Tarn POSTER" and "KS DELETE"; connect and
// receive/send time-outs of 1000 ms, at most 1 s for the whole call. The response
// body, whatever the status, is appended to `response` (at most 16 MiB). A URL
// without a port raises "HttpOpenRequest failed. The URL names no port: <url>".
void HttpPut(const std::string& url, const std::string& request, std::string& response);
void HttpPost(const std::string& url, const std::string& request, std::string& response);
void HttpDelete(const std::string& url, const std::string& request, std::string& response);
void HttpPut(const std::string& url, const std::string& request, std::string& response,
             const THttpLimit& limit);
void HttpPost(const std::string& url, const std::string& request, std::string& response,
              const THttpLimit& limit);

// True when a TCP connection to the IPv4 address (dotted form) and port could be
// established; the connection is shut down and closed at once. An attempt waits at
// most two seconds; one that gets no answer (a busy service's full accept queue) is
// made once more before the port counts as closed, a refusal counts at once (see
// TcpPortProbe.h). Never raises: a bad address or port is false too.
bool TcpPortOpen(int port, const std::string& address);

}  // namespace zev
