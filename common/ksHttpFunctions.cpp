// The HTTP request functions on libcurl: one easy handle per call, run on a multi
// handle of its own so that the call can watch the server's silences in
// milliseconds (see RunTransfer).
#include "common/ksHttpFunctions.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

namespace zev {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// A response body larger than this fails the call. Every answer the gateway asks
// for (health texts, cluster documents and lists) is far smaller; the bound keeps a
// wrong URL or a runaway server from filling the daemon's memory.
constexpr size_t kMaxBodyBytes = size_t{16} << 20;

// How often the transfer loop looks at the connection state while nothing happens.
constexpr Ms kPollSlice{100};

// What sets one request function apart from the others. PUT, POST and DELETE add
// their method and a request body on the same transfer.
struct TRequestKind {
  const char* Method;  // nullptr: GET
  const char* Agent;
  long ConnectTimeoutMs;  // name resolution and TCP (and TLS) set-up
  Ms StallLimit;          // the receive/send time-out: the longest silence once connected
  long CeilingMs;         // the whole call, redirects included
  std::vector<const char*> Headers;
};

// libcurl has no per-receive or per-send time-out. Its low-speed check counts whole
// seconds. So the request runs on a multi handle and the loop below ends it when the
// server has moved no byte for StallLimit since the connection stood or since the
// last header line or body piece came in: the same rule as a socket's receive and
// send time-outs. CeilingMs (CURLOPT_TIMEOUT_MS) bounds the whole call, so a server
// that trickles a byte now and then cannot stretch one request beyond the second
// the daemons' loops can spare for it.
const TRequestKind kGetKind{
    nullptr, "Tarn GETTER", 500, Ms(500), 1000, {"Cache-Control: no-cache", "Pragma: no-cache"}};
// The body requests send JSON and take any answer. "Expect:" is emptied so that a
// larger body goes out at once instead of waiting for a 100 Continue that an
// Elasticsearch node does not send to HTTP/1.0-minded clients.
const std::vector<const char*> kJsonHeaders{"Content-Type: application/json; utf-8", "Accept: */*",
                                            "Expect:"};
const TRequestKind kPutKind{"PUT", "Tarn PUTTER", 1000, Ms(1000), 1000, kJsonHeaders};
const TRequestKind kPostKind{"POST", "Tarn POSTER", 1000, Ms(1000), 1000, kJsonHeaders};
const TRequestKind kDeleteKind{"DELETE", "KS DELETE", 1000, Ms(1000), 1000, kJsonHeaders};

// State the callbacks share with the transfer loop; one per call.
struct TTransfer {
  std::string* Body = nullptr;  // the caller's result; pieces are appended
  size_t MaxBody = kMaxBodyBytes;
  size_t Received = 0;
  bool Overflow = false;
  SteadyClock::time_point LastActivity;
};

struct TEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct TSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using TEasyHandle = std::unique_ptr<CURL, TEasyDeleter>;
using TSlist = std::unique_ptr<curl_slist, TSlistDeleter>;

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  const size_t len = size * count;
  t->LastActivity = SteadyClock::now();
  if (len > t->MaxBody - t->Received) {
    t->Overflow = true;
    return 0;  // anything short of len makes libcurl stop with a write error
  }
  t->Body->append(data, len);
  t->Received += len;
  return len;
}

size_t OnHeader(char*, size_t size, size_t count, void* user) {
  static_cast<TTransfer*>(user)->LastActivity = SteadyClock::now();
  return size * count;
}

bool Connected(CURL* easy) {
  curl_off_t micros = 0;
  return curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &micros) == CURLE_OK && micros > 0;
}

// The settings every request shares, then the function's own.
TSlist Configure(CURL* easy, const std::string& url, const TRequestKind& kind,
                 const THttpLimit& limit, TTransfer& t, char* errorBuffer) {
  TSlist headers;
  for (const char* line : kind.Headers) {
    curl_slist* grown = curl_slist_append(headers.get(), line);
    if (!grown) throw std::runtime_error("Unable to initialize libcurl");
    headers.release();
    headers.reset(grown);
  }
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  // Time-outs in a threaded program: without this libcurl would use signals.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  // Direct connections only: an empty proxy also overrides http_proxy and friends.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, kind.Agent);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kind.ConnectTimeoutMs);
  curl_easy_setopt(
      easy, CURLOPT_TIMEOUT_MS,
      limit.Total.count() > 0 ? static_cast<long>(limit.Total.count()) : kind.CeilingMs);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  return headers;
}

// How a transfer ended: Failure "" on success, else the reason.
struct TOutcome {
  std::string Failure;
  bool TooLarge = false;
};

// Runs the configured transfer to its end.
TOutcome RunTransfer(CURL* easy, const TRequestKind& kind, TTransfer& t, const char* errorBuffer) {
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              curl_multi_cleanup);
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK)
    throw std::runtime_error("Unable to initialize libcurl");
  bool connected = false, stalled = false;
  int running = 0;
  CURLMcode mc = curl_multi_perform(multi.get(), &running);
  while (mc == CURLM_OK && running > 0) {
    const auto now = SteadyClock::now();
    if (!connected && Connected(easy)) {
      connected = true;
      t.LastActivity = std::max(t.LastActivity, now);
    }
    Ms wait = kPollSlice;
    if (connected) {
      const auto left = std::chrono::ceil<Ms>(t.LastActivity + kind.StallLimit - now);
      if (left <= Ms(0)) {
        stalled = true;
        break;
      }
      wait = std::min(wait, left);
    }
    mc = curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    if (mc == CURLM_OK) mc = curl_multi_perform(multi.get(), &running);
  }
  CURLcode result = CURLE_OK;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued))
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
  curl_multi_remove_handle(multi.get(), easy);

  if (stalled)
    return {"Operation timed out: no data from the server for " +
            std::to_string(kind.StallLimit.count()) + " milliseconds"};
  if (mc != CURLM_OK) return {curl_multi_strerror(mc)};
  if (t.Overflow)
    return {"Response body larger than " + std::to_string(t.MaxBody) + " bytes", true};
  if (result == CURLE_OK) return {};
  return {*errorBuffer ? errorBuffer : curl_easy_strerror(result)};
}

// One request, with the request body for PUT, POST and DELETE: appends the
// response body to *body. Returns how it ended, the reason for the caller's error
// message; raises only when libcurl cannot be set up.
// The deadline of TScopedHttpDeadline; the epoch's zero when none is set.
thread_local SteadyClock::time_point tDeadline{};

// Below this a request could not even connect; it is not started.
constexpr std::chrono::milliseconds kLeastRequestTime{50};

TOutcome Perform(const std::string& url, const TRequestKind& kind, THttpLimit limit,
                 std::string& body, const std::string* request = nullptr) {
  if (tDeadline != SteadyClock::time_point{}) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(tDeadline - SteadyClock::now());
    if (left < kLeastRequestTime) return TOutcome{"no time left for the request"};
    const std::chrono::milliseconds own =
        limit.Total.count() > 0 ? limit.Total : std::chrono::milliseconds(kind.CeilingMs);
    limit.Total = std::min(own, left);
  }
  if (!CurlGlobalInitOnce()) throw std::runtime_error("Unable to initialize libcurl");
  TEasyHandle easy(curl_easy_init());
  if (!easy) throw std::runtime_error("Unable to initialize libcurl");
  char errorBuffer[CURL_ERROR_SIZE] = {};
  TTransfer t;
  t.Body = &body;
  if (limit.MaxBody > 0) t.MaxBody = limit.MaxBody;
  t.LastActivity = SteadyClock::now();
  const TSlist headers = Configure(easy.get(), url, kind, limit, t, errorBuffer);
  if (kind.Method) {
    curl_easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST, kind.Method);
    // The body is sent as it is; a redirect must not turn the method into a GET.
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, request->data());
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request->size()));
    curl_easy_setopt(easy.get(), CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  }
  return RunTransfer(easy.get(), kind, t, errorBuffer);
}

}  // namespace

TScopedHttpDeadline::TScopedHttpDeadline(SteadyClock::time_point deadline)
    : FPrevious(tDeadline) {
  tDeadline = deadline;
}

TScopedHttpDeadline::~TScopedHttpDeadline() { tDeadline = FPrevious; }

namespace {

// Why url cannot take a body request; "" when it can. The body requests go to the
// port the URL names: a missing one is a configuration mistake, and a guessed
// default port would send the cluster's documents to whatever listens there.
std::string MissingPort(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parts(curl_url(), curl_url_cleanup);
  if (!parts) throw std::runtime_error("Unable to initialize libcurl");
  // Read as the transfer reads it; a URL it cannot read fails there, with its reason.
  if (curl_url_set(parts.get(), CURLUPART_URL, url.c_str(),
                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return "";
  char* port = nullptr;
  const CURLUcode found = curl_url_get(parts.get(), CURLUPART_PORT, &port, 0);
  curl_free(port);
  return found == CURLUE_OK ? "" : "The URL names no port: " + url;
}

// Raises the failure of an outcome with the caller's prefix.
void RaiseOn(const TOutcome& outcome, const std::string& prefix) {
  if (outcome.Failure.empty()) return;
  if (outcome.TooLarge) throw THttpAnswerTooLarge(prefix + outcome.Failure);
  throw std::runtime_error(prefix + outcome.Failure);
}

void SendBody(const TRequestKind& kind, const std::string& url, const std::string& request,
              std::string& response, const THttpLimit& limit = {}) {
  if (!CurlGlobalInitOnce()) throw std::runtime_error("Unable to initialize libcurl");
  if (const std::string problem = MissingPort(url); !problem.empty())
    throw std::runtime_error("HttpOpenRequest failed. " + problem);
  RaiseOn(Perform(url, kind, limit, response, &request), "HttpOpenRequest failed. ");
}

}  // namespace

std::string HttpGet(const std::string& url) { return HttpGet(url, THttpLimit{}); }

std::string HttpGet(const std::string& url, const THttpLimit& limit) {
  std::string body;
  RaiseOn(Perform(url, kGetKind, limit, body), "Cannot open URL " + url + " cause: ");
  return body;
}

void HttpPut(const std::string& url, const std::string& request, std::string& response) {
  SendBody(kPutKind, url, request, response);
}

void HttpPost(const std::string& url, const std::string& request, std::string& response) {
  SendBody(kPostKind, url, request, response);
}

void HttpDelete(const std::string& url, const std::string& request, std::string& response) {
  SendBody(kDeleteKind, url, request, response);
}

void HttpPut(const std::string& url, const std::string& request, std::string& response,
             const THttpLimit& limit) {
  SendBody(kPutKind, url, request, response, limit);
}

void HttpPost(const std::string& url, const std::string& request, std::string& response,
              const THttpLimit& limit) {
  SendBody(kPostKind, url, request, response, limit);
}

}  // namespace zev
