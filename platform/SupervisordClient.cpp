/*
 * Sends one XML-RPC call to supervisord over its unix socket and turns the answer into a
 * TRpcReply. Call encodes the request, finds the socket through SupervisordSocketPath, and hands
 * the body to Post. Post sets up a fresh libcurl handle with Headers and Configure, and OnBody
 * collects the answer before Call parses it. FQuietUntil is the only state kept between calls:
 * after a timed-out post, calls fail at once without touching the socket until that moment passes.
 */
#include "platform/SupervisordClient.h"

#include <curl/curl.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>

#include "platform/Ascii.h"
#include "platform/CurlGlobal.h"

namespace zev {
namespace {

struct TEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct TSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The answer as it comes in; a longer one than the reader takes ends the transfer.
struct TAnswer {
  std::string Body;
  bool Overflow = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<TAnswer*>(user);
  const size_t len = size * count;
  // Written as a subtraction so the check cannot overflow; Body never exceeds the limit because
  // every append passes this test first.
  if (len > kXmlRpcMaxAnswerBytes - answer->Body.size()) {
    answer->Overflow = true;
    return 0;  // anything short of len stops libcurl with a write error
  }
  answer->Body.append(data, len);
  return len;
}

struct TPostResult {
  bool Ok = false;
  bool TimedOut = false;
  std::string Problem;
};

using TSlist = std::unique_ptr<curl_slist, TSlistDeleter>;

// The header lines; nullptr when memory ran out. No "Expect: 100-continue": the
// body goes with the request.
TSlist Headers() {
  TSlist list;
  for (const char* line : {"Content-Type: text/xml", "Expect:"}) {
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (!grown) return nullptr;
    // Releasing before reset matters because curl_slist_append returns the same head once the list
    // is non-empty, and resetting to the owned pointer would free it; on a failed append the list
    // built so far is still owned and freed.
    list.release();
    list.reset(grown);
  }
  return list;
}

void Configure(CURL* h, const std::string& socketPath, const std::string& body,
               const curl_slist* headers, TAnswer* answer, char* error) {
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, socketPath.c_str());
  curl_easy_setopt(h, CURLOPT_URL, "http://localhost/RPC2");
  // Only plain HTTP may be used, and the empty proxy keeps proxy settings from the environment out
  // of a local socket call.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  // Time-outs in a threaded program: without this libcurl would use signals.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(kSupervisordConnectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(kSupervisordCallTimeout.count()));
  // Lets libcurl refuse an answer whose announced length is already too long, before OnBody sees
  // any of it.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kXmlRpcMaxAnswerBytes));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, answer);
}

// One POST of body to /RPC2 on the socket; the answer's body into *answer.
TPostResult Post(const std::string& socketPath, const std::string& body, TAnswer* answer) {
  TPostResult result;
  // No easy handle is made when libcurl's global setup failed.
  std::unique_ptr<CURL, TEasyDeleter> easy(CurlGlobalInitOnce() ? curl_easy_init() : nullptr);
  const TSlist headers = Headers();
  if (!easy || !headers) {
    result.Problem = "libcurl cannot be set up";
    return result;
  }
  char error[CURL_ERROR_SIZE] = {};
  Configure(easy.get(), socketPath, body, headers.get(), answer, error);
  const CURLcode code = curl_easy_perform(easy.get());
  long status = 0;
  // The status stays 0 when no response arrived, which only matters if the transfer itself
  // succeeded.
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  result.TimedOut = code == CURLE_OPERATION_TIMEDOUT;
  // Overflow is tested first: OnBody's refusal shows up as a write error, and the size message
  // says more than that would.
  if (answer->Overflow || code == CURLE_FILESIZE_EXCEEDED)
    result.Problem = "an answer longer than " + std::to_string(kXmlRpcMaxAnswerBytes) + " bytes";
  else if (code != CURLE_OK)
    result.Problem = *error ? error : curl_easy_strerror(code);
  else if (status != 200)
    result.Problem = "HTTP status " + std::to_string(status);
  result.Ok = result.Problem.empty();
  return result;
}

TRpcReply NoAnswer(std::string why) {
  TRpcReply reply;
  reply.Problem = std::move(why);
  return reply;
}

}  // namespace

TSupervisordClient::TSupervisordClient(std::string configFile)
    : FConfigFile(std::move(configFile)) {}

TRpcReply TSupervisordClient::Call(std::string_view method,
                                   const std::vector<TXmlRpcValue>& params) {
  const auto now = std::chrono::steady_clock::now();
  // FQuietUntil starts at the clock's epoch, so the first call always goes through.
  if (now < FQuietUntil) return NoAnswer("supervisord did not answer a moment ago");
  const std::optional<std::string> body = XmlRpcCallText(method, params);
  if (!body) return NoAnswer("a call XML cannot carry");
  const std::string socket = SupervisordSocketPath(FConfigFile);
  if (socket.empty()) return NoAnswer("no [unix_http_server] file= in " + FConfigFile);

  TAnswer answer;
  const TPostResult post = Post(socket, *body, &answer);
  // Only a time-out opens the quiet window; a refused connection or a bad status fails just this
  // call.
  if (post.TimedOut) FQuietUntil = std::chrono::steady_clock::now() + kSupervisordQuietTime;
  if (!post.Ok) return NoAnswer(post.Problem);

  TXmlRpcResponse response;
  if (const Status read = ParseXmlRpcResponse(answer.Body, &response); !read)
    return NoAnswer(read.message());
  TRpcReply reply;
  // A fault keeps its faultString in Problem, so a caller reads one field for the reason whatever
  // the kind.
  reply.Kind = response.Fault ? TRpcReply::TKind::Fault : TRpcReply::TKind::Value;
  reply.FaultCode = response.FaultCode;
  reply.Problem = std::move(response.FaultString);
  reply.Value = std::move(response.Value);
  return reply;
}

std::string SupervisordSocketPath(const std::string& configFile) {
  std::ifstream in(configFile);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    const std::string text = Trim(line);
    if (text.empty() || text[0] == ';' || text[0] == '#') continue;
    if (text[0] == '[') {
      // Every section header switches the state, so file= counts only between "[unix_http_server]"
      // and the next header.
      inSection = text == "[unix_http_server]";
      continue;
    }
    // supervisord's configuration takes "=" and ":" between a key and its value.
    const auto eq = text.find_first_of("=:");
    // The first "=" or ":" splits key from value; a line with no separator is skipped.
    if (!inSection || eq == std::string::npos || Trim(text.substr(0, eq)) != "file") continue;
    std::string value = text.substr(eq + 1);
    // An inline comment starts with whitespace and a semicolon.
    if (const auto semi = value.find(" ;"); semi != std::string::npos) value.resize(semi);
    value = Trim(value);
    const std::string here = "%(here)s";
    // A relative configuration path is resolved against the current directory at each call.
    const std::string dir =
        std::filesystem::absolute(configFile).parent_path().lexically_normal().string();
    for (auto pos = value.find(here); pos != std::string::npos; pos = value.find(here, pos)) {
      value.replace(pos, here.size(), dir);
      // Searching again after the inserted directory keeps a directory name that itself contains
      // "%(here)s" from being expanded again.
      pos += dir.size();
    }
    return value;
  }
  // Empty when the file cannot be opened or the section has no file= line; the first such line
  // wins.
  return {};
}

}  // namespace zev
