// The attendant's heartbeat under the outside world's stalls: how long one pass
// holds the service thread (and so the heartbeat, which the next pass beats) when
// the smart host, the cluster or the disk misbehave. Each scenario builds the real
// attendant object on a temporary home with a manual clock that steps one second a
// pass, points it at a stand-in that stalls, runs its passes and reports the
// longest one and how many took longer than their second. A scenario runs in a
// child process with a wall limit, so a pass that blocks for good is reported as
// such.
//
// Built and run by bench/heartbeat/measure against a build folder; it uses only
// what the attendant offered before its passes were bounded, so the same source
// measures both.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/ksLib2.h"
#include "platform/HomeRegistry.h"
#include "platform/NativePath.h"
#include "platform/ServiceManager.h"
#include "support/ElasticStub.h"
#include "support/HttpStub.h"
#include "support/StallingPeer.h"
#include "support/TempHome.h"
#include "support/TestDoubles.h"
#include "zevsa/Attendant.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using test::StallingPeer;

constexpr const char* kConfigDir = "c:\\zevlink\\config";

// Elasticsearch set to start with the machine and running, so the supervision
// checks the cluster's health every 2 s; nothing else is supervised.
class ClusterOnlyManager final : public ServiceManager {
 public:
  std::string Name() const override { return "heartbeat-bench"; }
  bool IsAutoStart(const std::string& s) override { return s.rfind("elasticsearch", 0) == 0; }
  ServiceState GetState(const std::string&) override { return ServiceState::Running; }
  bool RequestStart(const std::string&) override { return true; }
  bool RequestStop(const std::string&) override { return true; }
};

// A loopback port whose accept queue is full: a new connection's SYN is dropped,
// as by a black-holed smart host.
class BlackHole {
 public:
  BlackHole() {
    FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(FListen, reinterpret_cast<sockaddr*>(&addr), len);
    getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
    listen(FListen, 0);
    FPort = ntohs(addr.sin_port);
    for (int i = 0; i < 4; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
      FFillers.push_back(fd);
    }
    usleep(200000);
  }
  ~BlackHole() {
    for (int fd : FFillers) close(fd);
    close(FListen);
  }
  int Port() const { return FPort; }

 private:
  int FListen = -1;
  int FPort = 0;
  std::vector<int> FFillers;
};

// One attendant on a temporary home, one pass a second of the manual clock.
class Scene {
 public:
  Scene() {
    FReg = OpenHomeRegistry();
    FReg->CreateKey(kGlobalKey);
    FReg->CreateKey(kAttendantKey);
    FReg->CreateKey(kComServiceKey);
    for (const char* name :
         {"smsPort1", "smsPort2", "ProviderId", "PagerPort1", "PagerPort2", "smsUCP60", "SendFrom"})
      FReg->SetValue(kComServiceKey, RegValue::Dword(name, 0));
    Set(RegValue::String("ConfigPath", kConfigDir));
    FReg->SetValue(kAttendantKey, RegValue::String("MailAlertTo", "ops@gw.test"));
    ForceDirectories(NativePath(kConfigDir));
  }
  void Set(const RegValue& v) { FReg->SetValue(kGlobalKey, v); }
  void UseCluster(const std::string& url) {
    Set(RegValue::Dword("UseElsStore", 1));
    Set(RegValue::String("ELSConnectUrl", url));
  }
  void UseSmartHost(int port) {
    Set(RegValue::String("SmtpSmartHost", "127.0.0.1"));
    Set(RegValue::Dword("SmtpSmartHostPort", static_cast<uint32_t>(port)));
    Set(RegValue::String("SmtpSystemFrom", "zev@gw.test"));
  }
  TAttendant& Start() {
    FAttendant = std::make_unique<TAttendant>(Platform{FClock, FSink, FReg}, FServices);
    std::string error;
    if (!FAttendant->ReadConfig(&error)) std::fprintf(stderr, "config: %s\n", error.c_str());
    FAttendant->InitAttendant();
    return *FAttendant;
  }
  // Runs passes for the given seconds of the schedule; before each, extra runs on
  // the service thread as part of the pass (an alert the supervision raises).
  void Run(int seconds, const std::function<void(int)>& extra = {}) {
    for (int k = 1; k <= seconds; ++k) {
      FClock.Set(FromLocalTime(2024, 1, 31, 10, 0, 0, 500) + std::chrono::seconds(++FSecond));
      const auto start = SteadyClock::now();
      if (extra) extra(k);
      FAttendant->RunAttendantPass();
      const double s = std::chrono::duration<double>(SteadyClock::now() - start).count();
      Longest = std::max(Longest, s);
      Over += s > 1.0 ? 1 : 0;
      ++Passes;
    }
  }
  std::string Local(const std::string& name) const {
    return NativePath(std::string(kConfigDir) + "\\" + name);
  }
  void Report(const char* name, const std::string& more = "") {
    std::printf("%-44s longest pass %6.2f s, passes over 1 s: %d of %d%s\n", name, Longest, Over,
                Passes, more.c_str());
    // HEARTBEAT_TRACE=1 shows the scenario's trace file, to see what the passes did.
    if (std::getenv("HEARTBEAT_TRACE") && FAttendant) {
      const std::string command = "tail -n 40 '" + FAttendant->Log().FileName() + "'";
      std::fflush(stdout);
      if (std::system(command.c_str()) != 0) std::printf("(no trace file)\n");
    }
    std::fflush(stdout);
  }
  ~Scene() {
    if (FAttendant) FAttendant->CleanupAttendant();
  }

  double Longest = 0;
  int Over = 0, Passes = 0;

 private:
  test::TempHome FHome;
  test::ManualClock FClock{FromLocalTime(2024, 1, 31, 10, 0, 0, 0)};
  test::RecordingEventSink FSink;
  std::shared_ptr<Registry> FReg;
  ClusterOnlyManager FServices;
  std::unique_ptr<TAttendant> FAttendant;
  int FSecond = 0;  // of the schedule, since 10:00:00
};

std::string Base64(const std::string& bytes) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                       (unsigned char)bytes[i + 2];
    out += {t[n >> 18], t[(n >> 12) & 63], t[(n >> 6) & 63], t[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned n = (unsigned char)bytes[i] << 16;
    out += {t[n >> 18], t[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {t[n >> 18], t[(n >> 12) & 63], t[(n >> 6) & 63], '='};
  }
  return out;
}

// A configuration document for name with text; hash as given ("" = the right one).
void PutDocument(test::ElasticStub& es, const std::string& name, const std::string& text,
                 TimePoint lastAct, const std::string& hash = "") {
  const nlohmann::json doc{{"FileId", Md5Hex(name)},
                           {"FileName", name},
                           {"FileHash", hash.empty() ? Md5Hex(text) : hash},
                           {"FileCont", Base64(text)},
                           {"FileLastAct", DateTimeToXsText(lastAct)},
                           {"Created", DateTimeToXsText(lastAct)}};
  es.Put("zevConfigW", "configFiles", Md5Hex(name), doc.dump());
}

const std::string kText = "[Gateway]\r\nMode=2\r\nRetry=5\r\n";

void AlertScenario(const char* name, int port) {
  Scene scene;
  scene.UseSmartHost(port);
  TAttendant& a = scene.Start();
  scene.Run(3, [&](int k) {
    a.Alerts().SendAlert("alert " + std::to_string(k), a.Config(), a.AttendantConfig());
  });
  scene.Report(name, " (one distinct alert a pass)");
}

void Trickle() {
  StallingPeer cluster(StallingPeer::Mode::HttpTrickle);
  Scene scene;
  scene.UseCluster(cluster.Url());
  scene.Start();
  const auto start = SteadyClock::now();
  scene.Run(40);
  const double took = std::chrono::duration<double>(SteadyClock::now() - start).count();
  scene.Report("cluster trickles a byte every 0.3 s",
               ", 40 passes took " + std::to_string(static_cast<int>(took)) + " s");
}

void ManyDocuments(int n) {
  test::ElasticStub es;
  for (int k = 0; k < n; ++k)
    PutDocument(es, "f" + std::to_string(k) + ".ini", kText, FromLocalTime(2024, 1, 1, 0, 0, 0));
  Scene scene;
  scene.UseCluster(es.Url());
  scene.Start();
  int passes = 0, present = 0;
  while (present < n && passes < 600) {
    scene.Run(1);
    ++passes;
    present = 0;
    for (int k = 0; k < n; ++k)
      present += fs::exists(scene.Local("f" + std::to_string(k) + ".ini"));
  }
  scene.Report(
      ("sync of " + std::to_string(n) + " new documents").c_str(),
      ", all " + std::to_string(present) + " written after " + std::to_string(passes) + " passes");
}

void LocalName(const char* name, bool fifo) {
  test::ElasticStub es;
  PutDocument(es, "odd.ini", kText, FromLocalTime(2024, 1, 1, 0, 0, 0));
  PutDocument(es, "good.ini", kText, FromLocalTime(2024, 1, 1, 0, 0, 0));
  Scene scene;
  if (fifo)
    mkfifo(scene.Local("odd.ini").c_str(), 0600);
  else
    fs::create_directory(scene.Local("odd.ini"));
  scene.UseCluster(es.Url());
  scene.Start();
  scene.Run(10);
  scene.Report(name, std::string(", the good file ") +
                         (fs::exists(scene.Local("good.ini")) ? "synced" : "NOT synced"));
}

void BadHashFutureDate() {
  test::ElasticStub es;
  PutDocument(es, "gateway.ini", kText, FromLocalTime(2030, 1, 1, 0, 0, 0),
              Md5Hex("something else"));
  Scene scene;
  scene.UseCluster(es.Url());
  scene.Start();
  int rewrites = 0;
  TimePoint last{};
  for (int k = 0; k < 90; ++k) {
    scene.Run(1);
    const TimePoint now = FileDateOrPast(scene.Local("gateway.ini"));
    if (fs::exists(scene.Local("gateway.ini")) && now != last) ++rewrites;
    last = now;
  }
  scene.Report("document with a wrong hash, dated ahead",
               ", file written " + std::to_string(rewrites) + " times");
}

void UnreadableDocument() {
  test::ElasticStub es;
  PutDocument(es, "good.ini", kText, FromLocalTime(2024, 1, 1, 0, 0, 0));
  es.Put("zevConfigW", "configFiles", "broken",
         R"({"FileName":"broken.ini","FileHash":"","FileCont":"","FileLastAct":"yesterday"})");
  Scene scene;
  scene.UseCluster(es.Url());
  scene.Start();
  scene.Run(10);
  scene.Report("one document with an unreadable date",
               std::string(", the good file ") +
                   (fs::exists(scene.Local("good.ini")) ? "synced" : "NOT synced"));
}

void StaleJobs(int n) {
  Scene scene;
  TAttendant& a = scene.Start();
  const std::string queue = NativePath(a.Config().QueuePath);
  fs::create_directories(queue);
  fs::create_directories(NativePath(a.Config().MonitorPath));
  const timespec old[2] = {{0, UTIME_OMIT}, {0, 0}};
  for (int k = 0; k < n; ++k) {
    const std::string path = queue + "/OUT-" + std::to_string(100000 + k) + ".txt";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("FN:MAIL\r\n", f);
    std::fclose(f);
    utimensat(AT_FDCWD, path.c_str(), old, 0);
  }
  scene.Run(120);  // the round starts at second 35 of the minute
  int left = 0;
  for (const auto& e : fs::directory_iterator(queue)) left += e.path().extension() == ".txt";
  scene.Report(("requeue of " + std::to_string(n) + " stale jobs").c_str(),
               ", " + std::to_string(left) + " still queued after 120 passes");
}

void HugeAnswer() {
  test::HttpStub cluster({200, std::string(8 << 20, 'x')});
  Scene scene;
  scene.UseCluster(cluster.Url("/"));
  TAttendant& a = scene.Start();
  scene.Run(30);
  const auto bytes = fs::file_size(a.Log().FileName());
  scene.Report("cluster answers 8 MiB of garbage",
               ", trace file " + std::to_string(bytes / 1024) + " KiB after 30 passes");
}

// Runs one scenario in a child with a wall limit.
void Child(const char* name, int limitSeconds, const std::function<void()>& run) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    run();
    std::fflush(stdout);
    _exit(0);
  }
  const auto deadline = SteadyClock::now() + std::chrono::seconds(limitSeconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (SteadyClock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      std::printf("%-44s a pass blocked for more than %d s (killed)\n", name, limitSeconds);
      return;
    }
    usleep(50000);
  }
}

}  // namespace
}  // namespace zev

int main(int argc, char** argv) {
  using namespace zev;
  const std::string only = argc > 1 ? argv[1] : "";
  const struct {
    const char* Name;
    int Limit;
    std::function<void()> Run;
  } scenarios[] = {
      {"alert, smart host black-holed", 120,
       [] {
         BlackHole hole;
         AlertScenario("alert, smart host black-holed", hole.Port());
       }},
      {"alert, smart host silent", 150,
       [] {
         StallingPeer host(StallingPeer::Mode::Silent);
         AlertScenario("alert, smart host silent", host.Port());
       }},
      {"alert, smart host stalls after EHLO", 150,
       [] {
         StallingPeer host(StallingPeer::Mode::SmtpAfterEhlo);
         AlertScenario("alert, smart host stalls after EHLO", host.Port());
       }},
      {"trickle", 600, Trickle},
      {"documents", 600, [] { ManyDocuments(300); }},
      {"fifo", 60, [] { LocalName("a listed name is a FIFO", true); }},
      {"directory", 60, [] { LocalName("a listed name is a directory", false); }},
      {"bad hash", 600, BadHashFutureDate},
      {"unreadable", 60, UnreadableDocument},
      {"stale jobs", 900, [] { StaleJobs(20000); }},
      {"huge answer", 300, HugeAnswer},
  };
  for (const auto& s : scenarios)
    if (only.empty() || only == s.Name) Child(s.Name, s.Limit, s.Run);
  return 0;
}
