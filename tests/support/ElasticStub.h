// ElasticStub: the gateway's Elasticsearch cluster for a test - the stand-in
// tests/fixtures/elasticsearch/es_stub.py run by python3 on a free loopback port,
// with documents in memory. The test points the code under test at Url(), shapes
// the cluster (health colour, slow or timed-out answers, which index names exist),
// reads back what was asked of it and what it holds, and stops it to play a
// cluster that is down. The destructor kills the stub in any case.
//
// Put and Documents use the stub's control requests: they are not recorded among
// Requests() and work in every mode, so a test's own set-up never shows up as
// traffic of the code under test.
//
// Threads: the test's thread. Construction throws std::runtime_error when the stub
// does not come up within a few seconds; the other calls throw when it has gone.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zev::test {

class ElasticStub {
 public:
  enum class Mode {
    Green,
    Yellow,
    Red,
    Slow,      // every answer of the cluster API comes after 3 s
    TimedOut,  // searches answer "timed_out":true without hits
  };
  struct Request {
    std::string Method;
    std::string Path;  // with the query string, without host
    std::string Body;
  };
  struct Document {
    std::string Type;
    std::string Id;
    nlohmann::json Source;
  };

  ElasticStub();
  ~ElasticStub();
  ElasticStub(const ElasticStub&) = delete;
  ElasticStub& operator=(const ElasticStub&) = delete;

  // "http://127.0.0.1:<port>/": the base URL the gateway's settings hold.
  std::string Url() const;
  void SetMode(Mode mode);
  // The index and alias names that exist from now on (all eight at the start).
  void SetIndexes(const std::vector<std::string>& names);
  // The requests of the cluster API so far, oldest first.
  std::vector<Request> Requests() const;
  // Stores a document under an index or alias name ("zevConfigW") as a PUT would.
  void Put(const std::string& index, const std::string& type, const std::string& id,
           const std::string& json);
  // The documents of the store behind an index or alias name, in the order stored.
  std::vector<Document> Documents(const std::string& index) const;
  // Stops the stub: from now on connections to Url() are refused.
  void Stop();

 private:
  std::string Control(const std::string& method, const std::string& path,
                      const std::string& body) const;

  pid_t FPid = -1;
  int FPort = 0;
  std::string FDir;
};

}  // namespace zev::test
