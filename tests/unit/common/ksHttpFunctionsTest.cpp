#include "common/ksHttpFunctions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/HttpStub.h"
#include "support/StallingPeer.h"

namespace zev {
namespace {

using test::HttpStub;

// The message HttpGet raised for url; fails the test when it raised nothing.
std::string GetError(const std::string& url) {
  try {
    HttpGet(url);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  ADD_FAILURE() << "no error for " << url;
  return "";
}

void ExpectCannotOpen(const std::string& message, const std::string& url) {
  const std::string prefix = "Cannot open URL " + url + " cause: ";
  EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
  EXPECT_GT(message.size(), prefix.size()) << "the cause is missing: " << message;
}

// Sets an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (FOld)
      setenv(FName, FOld->c_str(), 1);
    else
      unsetenv(FName);
  }

 private:
  const char* FName;
  std::optional<std::string> FOld;
};

TEST(HttpGetTest, ReturnsTheBodyWhateverTheStatus) {
  std::string binary(200 * 1024, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
  const struct {
    const char* Name;
    int Status;
    std::string Body;
  } cases[] = {
      {"plain", 200, "1;true;ok"},
      {"server error", 500, "1;false;database down"},
      {"not found with a JSON body", 404, R"({"error":"index_not_found","status":404})"},
      {"empty", 200, ""},
      {"exactly one read buffer", 200, std::string(1024, 'x')},
      {"binary, many pieces", 200, binary},
  };
  HttpStub stub;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    stub.SetReply({c.Status, c.Body});
    EXPECT_EQ(HttpGet(stub.Url("/x")), c.Body);
  }
}

TEST(HttpGetTest, AsksForAFreshAnswerAsTarnGetter) {
  HttpStub stub({200, "fine"});
  ASSERT_EQ(HttpGet(stub.Url("/dbapi/health?probe=1")), "fine");
  const auto requests = stub.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& head = requests[0];
  EXPECT_EQ(head.rfind("GET /dbapi/health?probe=1 HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nUser-Agent: Tarn GETTER\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nPragma: no-cache\r\n"), std::string::npos) << head;
}

TEST(HttpGetTest, IgnoresTheProxiesOfTheEnvironment) {
  HttpStub stub({200, "direct"});
  test::RefusedPort proxy;
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
  ScopedEnv http("http_proxy", proxyUrl), all("ALL_PROXY", proxyUrl);
  EXPECT_EQ(HttpGet(stub.Url("/")), "direct");
}

TEST(HttpGetTest, FailuresRaiseCannotOpenUrlWithTheCause) {
  test::RefusedPort refused;
  const std::string cases[] = {
      "http://127.0.0.1:" + std::to_string(refused.Port()) + "/health",
      "file:///etc/hostname",  // only http and https are fetched
      "http://",
  };
  for (const auto& url : cases) {
    SCOPED_TRACE(url);
    ExpectCannotOpen(GetError(url), url);
  }
}

// A server that stops answering ends the call after the receive time-out. The bound
// is loose on purpose: it tells a time-out from a hang, it does not time the client.
TEST(HttpGetTest, ServerThatStopsAnsweringEndsTheCall) {
  const struct {
    const char* Name;
    HttpStub::Mode How;
  } cases[] = {
      {"no answer to the request", HttpStub::Mode::Silent},
      {"silent in the middle of the body", HttpStub::Mode::StallInBody},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    HttpStub stub({200, std::string(4000, 'b'), c.How});
    const auto start = std::chrono::steady_clock::now();
    ExpectCannotOpen(GetError(stub.Url("/slow")), stub.Url("/slow"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
}

TEST(HttpGetTest, OversizedBodyFailsRatherThanBeingCut) {
  HttpStub stub({200, std::string((size_t{16} << 20) + 1, 'z')});
  const std::string message = GetError(stub.Url("/huge"));
  ExpectCannotOpen(message, stub.Url("/huge"));
  EXPECT_NE(message.find("16777216"), std::string::npos) << message;
}

// A caller that needs only a little (a health text) sets a smaller limit; an answer
// over it fails with its own error type, so the caller can tell it from a lost server.
TEST(HttpGetTest, CallersLimitOnTheBodyIsKept) {
  HttpStub stub;
  const THttpLimit limit{std::chrono::milliseconds(0), 1000};
  stub.SetReply({200, std::string(1000, 'a')});
  EXPECT_EQ(HttpGet(stub.Url("/health"), limit).size(), 1000u);
  stub.SetReply({200, std::string(1001, 'a')});
  try {
    HttpGet(stub.Url("/health"), limit);
    ADD_FAILURE() << "no error for an answer over the limit";
  } catch (const THttpAnswerTooLarge& e) {
    ExpectCannotOpen(e.what(), stub.Url("/health"));
    EXPECT_NE(std::string(e.what()).find("1000 bytes"), std::string::npos) << e.what();
  }
}

// Each call has its own handles; the process-wide set-up happens once whichever
// thread comes first.
TEST(HttpGetTest, ConcurrentCallsFromSeveralThreads) {
  HttpStub stub({200, "same for all"});
  std::vector<std::string> results(4 * 5);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < 5; ++i) {
        try {
          results[t * 5 + i] = HttpGet(stub.Url("/"));
        } catch (const std::exception& e) {
          results[t * 5 + i] = e.what();
        }
      }
    });
  for (auto& th : threads) th.join();
  for (const auto& r : results) EXPECT_EQ(r, "same for all");
}

// --- PUT, POST, DELETE ---

using TBodyRequest = void (*)(const std::string&, const std::string&, std::string&);

struct BodyFunction {
  const char* Method;
  const char* Agent;
  TBodyRequest Call;
};
const BodyFunction kBodyFunctions[] = {{"PUT", "Tarn PUTTER", HttpPut},
                                       {"POST", "Tarn POSTER", HttpPost},
                                       {"DELETE", "KS DELETE", HttpDelete}};

// The message a body request raised for url; fails the test when it raised nothing.
std::string BodyError(TBodyRequest call, const std::string& url) {
  std::string response;
  try {
    call(url, "{}", response);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  ADD_FAILURE() << "no error for " << url;
  return "";
}

// The body goes out byte for byte with the JSON header line; the answer, whatever
// its status, is appended to what the caller's text held.
TEST(HttpBodyRequestTest, SendsTheBodyAndAppendsTheAnswer) {
  const std::string json = "{\"Subject\":\"Gr\xC3\xBC\xC3\x9F" + std::string(3000, 'x') + "\"}";
  for (const BodyFunction& f : kBodyFunctions) {
    SCOPED_TRACE(f.Method);
    HttpStub stub({404, R"({"error":"no such index","status":404})"});
    std::string response = "kept:";
    f.Call(stub.Url("/zevWorkW/work/1?refresh=true"), json, response);
    EXPECT_EQ(response, R"(kept:{"error":"no such index","status":404})");
    ASSERT_EQ(stub.Requests().size(), 1u);
    const std::string head = stub.Requests()[0];
    EXPECT_EQ(head.rfind(std::string(f.Method) + " /zevWorkW/work/1?refresh=true HTTP/1.1\r\n", 0),
              0u)
        << head;
    EXPECT_NE(head.find(std::string("\r\nUser-Agent: ") + f.Agent + "\r\n"), std::string::npos)
        << head;
    EXPECT_NE(head.find("\r\nContent-Type: application/json; utf-8\r\n"), std::string::npos)
        << head;
    EXPECT_NE(head.find("\r\nAccept: */*\r\n"), std::string::npos) << head;
    EXPECT_EQ(stub.Bodies()[0], json);
  }
}

// Failures raise "HttpOpenRequest failed. " and the cause: a refused port, a
// server that stops answering, and an https URL at a plain HTTP server - the
// scheme is followed, so nothing is sent in the clear to a URL that asks for TLS.
TEST(HttpBodyRequestTest, FailuresRaiseWithTheCause) {
  test::RefusedPort refused;
  HttpStub silent({200, "late", HttpStub::Mode::Silent});
  HttpStub plain({200, "{\"created\":true}"});
  const std::string urls[] = {
      "http://127.0.0.1:" + std::to_string(refused.Port()) + "/zevWorkW",
      silent.Url("/zevWorkW"),
      "https://127.0.0.1:" + std::to_string(plain.Port()) + "/zevWorkW",
  };
  for (const BodyFunction& f : kBodyFunctions)
    for (const std::string& url : urls) {
      SCOPED_TRACE(std::string(f.Method) + " " + url);
      const std::string message = BodyError(f.Call, url);
      EXPECT_EQ(message.rfind("HttpOpenRequest failed. ", 0), 0u) << message;
      EXPECT_GT(message.size(), std::string("HttpOpenRequest failed. ").size()) << message;
    }
}

// A server that sends a byte every 0.3 s never lets the receive time-out strike; the
// ceiling on the whole call still ends every request within about a second, as the
// cluster's users are promised. The bound is loose: it tells the ceiling from the
// trickle's end, it does not time the client.
TEST(HttpCeilingTest, TricklingServerEndsEveryRequestWithinASecond) {
  test::StallingPeer peer(test::StallingPeer::Mode::HttpTrickle);
  const std::string url = peer.Url() + "_cluster/health";
  auto bounded = [](const std::function<void()>& call) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(call(), std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  };
  {
    SCOPED_TRACE("GET");
    bounded([&] { HttpGet(url); });
  }
  for (const BodyFunction& f : kBodyFunctions) {
    SCOPED_TRACE(f.Method);
    std::string response;
    bounded([&] { f.Call(url, "{}", response); });
  }
  EXPECT_EQ(peer.Connections(), 4);
}

// Under a deadline the requests share the time left: against a trickling server the
// first takes what remains and the next is not even started; once the scope ends a
// request has its own second again.
TEST(HttpCeilingTest, RequestsUnderADeadlineShareTheTimeLeft) {
  using namespace std::chrono_literals;
  test::StallingPeer peer(test::StallingPeer::Mode::HttpTrickle);
  const std::string url = peer.Url() + "_cluster/health";
  const auto start = std::chrono::steady_clock::now();
  {
    const TScopedHttpDeadline deadline(start + 400ms);
    EXPECT_THROW(HttpGet(url), std::runtime_error);
    try {
      std::string response;
      HttpPost(url, "{}", response);
      ADD_FAILURE() << "a request past the deadline was made";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("no time left for the request"), std::string::npos)
          << e.what();
    }
  }
  // The ceiling of one request would be a second; both together ended well before.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
  EXPECT_EQ(peer.Connections(), 1);
  const auto alone = std::chrono::steady_clock::now();
  EXPECT_THROW(HttpGet(url), std::runtime_error);
  EXPECT_GT(std::chrono::steady_clock::now() - alone, 800ms);
}

// The body requests go to the port the URL names; without one they fail before any
// connection is tried, rather than trying the scheme's default port.
TEST(HttpBodyRequestTest, UrlWithoutPortFailsBeforeAnyConnection) {
  for (const BodyFunction& f : kBodyFunctions)
    for (const std::string url : {"http://127.0.0.1/zevWorkW", "https://localhost/_search"}) {
      SCOPED_TRACE(std::string(f.Method) + " " + url);
      EXPECT_EQ(BodyError(f.Call, url), "HttpOpenRequest failed. The URL names no port: " + url);
    }
}

}  // namespace
}  // namespace zev
