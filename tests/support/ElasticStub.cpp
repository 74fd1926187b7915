/*
 * Runs the Python stub as a child process in a fresh temporary directory and talks to it only over
 * HTTP. The constructor spawns it with its output logged to stub.out, waits until it writes its
 * chosen port to the port file, and throws with that output if it dies or stays silent. Every
 * setter and reader goes through Control, which sends to "_stub/<path>" and throws on an answer
 * that is not JSON or that is an object holding "error". Stop kills and reaps the child and sets
 * FPid to -1, so the destructor's own call does nothing after a test's Stop.
 */
#include "support/ElasticStub.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "common/ksHttpFunctions.h"
#include "support/Daemon.h"
#include "support/TempHome.h"

extern char** environ;

namespace zev::test {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kControlTimeLimit = std::chrono::milliseconds(30000);

std::string MakeTempDir() {
  char tmpl[] = "/tmp/zev-es-XXXXXX";
  // mkdtemp fills in the XXXXXX of tmpl in place, so tmpl then names the directory it made.
  if (!mkdtemp(tmpl)) throw std::runtime_error("cannot make a directory for the stub");
  return tmpl;
}

pid_t SpawnStub(const std::string& dir) {
  // With port 0 the stub picks a free port and reports it in dir/port, the file the constructor
  // waits for.
  return SpawnLogged({"/usr/bin/python3", std::string(ZEV_FIXTURE_DIR) + "/elasticsearch/es_stub.py",
                      "--port", "0", "--port-file", dir + "/port"},
                     dir + "/stub.out");
}

const char* ModeText(ElasticStub::Mode mode) {
  switch (mode) {
    case ElasticStub::Mode::Green:
      return "green";
    case ElasticStub::Mode::Yellow:
      return "yellow";
    case ElasticStub::Mode::Red:
      return "red";
    case ElasticStub::Mode::Slow:
      return "slow";
    case ElasticStub::Mode::TimedOut:
      return "timed-out";
  }
  // Reached only for a value outside the listed modes, which is then sent as green.
  return "green";
}

}  // namespace

ElasticStub::ElasticStub() : FDir(MakeTempDir()) {
  FPid = SpawnStub(FDir);
  bool died = false;
  const bool up = WaitUntil(
      [&] {
        // WNOHANG polls without blocking; a reaped child means the stub exited before writing its
        // port.
        if (waitpid(FPid, nullptr, WNOHANG) == FPid) died = true;
        return died || std::filesystem::exists(FDir + "/port");
      },
      kStartLimit);
  // The child is already reaped, so Stop must neither kill nor wait on this pid.
  if (died) FPid = -1;
  if (!up || died) {
    // Read before remove_all deletes the directory that holds the output.
    const std::string output = ReadFile(FDir + "/stub.out");
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
    throw std::runtime_error("the Elasticsearch stub did not start: " + output);
  }
  FPort = std::atoi(ReadFile(FDir + "/port").c_str());
}

ElasticStub::~ElasticStub() {
  Stop();
  std::error_code ec;
  std::filesystem::remove_all(FDir, ec);
}

void ElasticStub::Stop() {
  // A pid of -1 covers both a stub that died at start and one already stopped.
  if (FPid <= 0) return;
  kill(FPid, SIGKILL);
  waitpid(FPid, nullptr, 0);
  FPid = -1;
}

std::string ElasticStub::Url() const {
  return "http://127.0.0.1:" + std::to_string(FPort) + "/";
}

std::string ElasticStub::Control(const std::string& method, const std::string& path,
                                 const std::string& body) const {
  const std::string url = Url() + "_stub/" + path;
  // A test's set-up may move large documents; the client's one-second ceiling is for
  // the gateway's own requests.
  const THttpLimit limit{kControlTimeLimit, 0};
  std::string answer;
  if (method == "GET")
    answer = HttpGet(url, limit);
  else if (method == "PUT")
    HttpPut(url, body, answer, limit);
  else
    HttpPost(url, body, answer, limit);
  // Without exceptions, parse returns a discarded value for text that is not JSON, such as the
  // empty answer of a stub that has gone.
  const auto parsed = nlohmann::json::parse(answer, nullptr, false);
  if (parsed.is_discarded() || (parsed.is_object() && parsed.contains("error")))
    throw std::runtime_error("stub control " + path + " failed: " + answer);
  return answer;
}

void ElasticStub::SetMode(Mode mode) { Control("POST", "mode", ModeText(mode)); }

void ElasticStub::SetIndexes(const std::vector<std::string>& names) {
  // The names go as a JSON array, e.g. ["a","b"].
  Control("POST", "indexes", nlohmann::json(names).dump());
}

std::vector<ElasticStub::Request> ElasticStub::Requests() const {
  std::vector<Request> requests;
  // Control has already checked the JSON; at() throws if an entry lacks method, path or body.
  for (const auto& r : nlohmann::json::parse(Control("GET", "requests", "")))
    requests.push_back({r.at("method"), r.at("path"), r.at("body")});
  return requests;
}

void ElasticStub::Put(const std::string& index, const std::string& type, const std::string& id,
                      const std::string& json) {
  Control("PUT", "documents/" + index + "/" + type + "/" + id, json);
}

std::vector<ElasticStub::Document> ElasticStub::Documents(const std::string& index) const {
  std::vector<Document> documents;
  for (const auto& d : nlohmann::json::parse(Control("GET", "documents/" + index, "")))
    documents.push_back({d.at("_type"), d.at("_id"), d.at("_source")});
  return documents;
}

}  // namespace zev::test
