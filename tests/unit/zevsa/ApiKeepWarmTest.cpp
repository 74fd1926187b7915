/*
 * Runs TApiKeepWarm's probe round against local HTTP stubs and stalling peers, and checks the
 * exact log lines that each round writes. UseDatabaseApi and UseHttpRestApi switch on the database
 * probe and the communication service's probe in the configs that the round reads. Round runs one
 * pass, and NewLines returns only the messages logged since the last call. FProbes keeps state
 * between rounds: the database probe announces a return only once per run, and Reset starts a new
 * run, while the HTTP probe reports on every round.
 */
#include "zevsa/ApiKeepWarm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/ServiceLog.h"
#include "common/ksLib2.h"
#include "common/zevGlobalConfig.h"
#include "platform/HomeRegistry.h"
#include "platform/NativePath.h"
#include "support/HttpStub.h"
#include "support/StallingPeer.h"
#include "support/TempHome.h"
#include "support/TestDoubles.h"
#include "support/TestLog.h"
#include "zevsa/SaCONFIG.h"

namespace zev {
namespace {

using test::HttpStub;
using Lines = std::vector<std::string>;

class ApiKeepWarmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FLog = test::OpenTestLog();
    FGlobal = *DefaultGlobalConfig();
    FComService.HttpApiHostPort = "127.0.0.1:8099";
  }
  // Probes the database API at base (and nothing else).
  void UseDatabaseApi(const std::string& base) {
    FGlobal.UseDbRestApi = true;
    FGlobal.DbApiBaseUrl = base;
  }
  // Probes the communication service's HTTP interface at hostPort.
  void UseHttpRestApi(const std::string& hostPort) {
    // Only this protocol type switches the HTTP probe on; 0, 18 and 20 leave it off, as the last
    // test checks.
    FComService.SmsProtocolType = 19;
    FComService.HttpApiHostPort = hostPort;
  }
  // The log messages written since the last call, without their stamps.
  Lines NewLines() {
    const Lines all = test::LogMessages(*FLog);
    // Skips the FSeen messages already returned and then records the new total, so each call
    // yields only new lines.
    Lines fresh(all.begin() + static_cast<std::ptrdiff_t>(FSeen), all.end());
    FSeen = all.size();
    return fresh;
  }
  Lines Round() {
    FProbes.ApiKeepWarm(FGlobal, FComService);
    return NewLines();
  }

  test::TempHome FHome;
  test::ManualClock FClock{FromLocalTime(2024, 3, 1, 12, 5, 0, 0)};
  std::unique_ptr<test::TestLog> FLog;
  TGlobalConfig FGlobal;
  TComServiceConfig FComService;
  // Lives as long as the test, so announcement state carries from one Round to the next until
  // Reset.
  TApiKeepWarm FProbes;
  size_t FSeen = 0;
};

// The verdict comes from the body alone, in any case, whatever the status.
TEST_F(ApiKeepWarmTest, DatabaseApiVerdictFollowsTheBody) {
  // Leading "1;true;" in any case counts as healthy, even with a 500 status or trailing text; a
  // missing final semicolon, an empty body or an error page does not.
  const struct {
    int Status;
    std::string Body;
    bool Healthy;
  } cases[] = {
      {200, "1;true;", true},
      {200, "1;TRUE;database ready", true},
      {500, "1;true;", true},
      {200, "0;false;", false},
      {200, "1;true", false},
      {200, "", false},
      {503, "Service Unavailable", false},
  };
  HttpStub stub;
  UseDatabaseApi(stub.Url("/dbapi"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Body);
    stub.SetReply({c.Status, c.Body});
    // Resetting before each case makes a healthy body produce the "Online again" line every time,
    // not just the first time.
    FProbes.Reset();
    const std::string verdict =
        c.Healthy ? "DB Api is Online again! Now move queue files to process" : "DB Api is OFFLINE";
    EXPECT_EQ(Round(),
              (Lines{"Check DB Api: url: " + stub.Url("/dbapi") + " RESULT: " + c.Body, verdict}));
  }
  ASSERT_FALSE(stub.Requests().empty());
  // The database probe requests the base path plus /health.
  EXPECT_EQ(stub.Requests()[0].rfind("GET /dbapi/health HTTP/1.1\r\n", 0), 0u);
}

TEST_F(ApiKeepWarmTest, DatabaseApiReturnIsAnnouncedOncePerRun) {
  HttpStub stub({200, "1;true;"});
  UseDatabaseApi(stub.Url("/dbapi"));
  const std::string healthy = "Check DB Api: url: " + stub.Url("/dbapi") + " RESULT: 1;true;";
  const std::string online = "DB Api is Online again! Now move queue files to process";
  EXPECT_EQ(Round(), (Lines{healthy, online}));
  // Still healthy: only the check line, with no second announcement.
  EXPECT_EQ(Round(), (Lines{healthy}));
  stub.SetReply({200, "0;false;"});
  EXPECT_EQ(Round(), (Lines{"Check DB Api: url: " + stub.Url("/dbapi") + " RESULT: 0;false;",
                            "DB Api is OFFLINE"}));
  stub.SetReply({200, "1;true;"});
  // Healthy again after being offline, yet not announced: the announcement happens once per run,
  // not once per return.
  EXPECT_EQ(Round(), (Lines{healthy}));
  FProbes.Reset();  // a new run of the attendant
  EXPECT_EQ(Round(), (Lines{healthy, online}));
}

TEST_F(ApiKeepWarmTest, HttpRestApiVerdictOnEveryRound) {
  HttpStub stub({200, "1;true;"});
  UseHttpRestApi(stub.HostPort());
  const Lines healthy = {"Check HTTP REST Api: url: " + stub.HostPort() + " RESULT: 1;true;",
                         "HTTP REST Api is Online again!"};
  // The HTTP probe repeats its "Online again" line on every healthy round.
  EXPECT_EQ(Round(), healthy);
  EXPECT_EQ(Round(), healthy);
  stub.SetReply({500, "0;false;"});
  EXPECT_EQ(Round(), (Lines{"Check HTTP REST Api: url: " + stub.HostPort() + " RESULT: 0;false;",
                            "HTTP REST Api is OFFLINE"}));
  const auto requests = stub.Requests();
  // One request per round, three in all.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].rfind("GET /health HTTP/1.1\r\n", 0), 0u) << requests[0];
}

// A refused connection, a server that never answers and one that trickles a byte
// every 0.3 s all read as "no connection", and the round ends within the requests'
// second each instead of waiting on the server.
TEST_F(ApiKeepWarmTest, UnreachableApisAreOffline) {
  // A refused connection, a peer that never answers and one that trickles bytes; each case aims
  // both probes at the same peer.
  test::RefusedPort refused;
  HttpStub silent({200, "1;true;", HttpStub::Mode::Silent});
  test::StallingPeer trickle(test::StallingPeer::Mode::HttpTrickle);
  const std::string refusedHost = "127.0.0.1:" + std::to_string(refused.Port());
  const struct {
    const char* Name;
    std::string HostPort;
  } cases[] = {{"refused", refusedHost},
               {"silent", silent.HostPort()},
               {"trickling", "127.0.0.1:" + std::to_string(trickle.Port())}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    UseDatabaseApi("http://" + c.HostPort + "/dbapi");
    UseHttpRestApi(c.HostPort);
    const auto start = std::chrono::steady_clock::now();
    const Lines lines = Round();
    // Two probes with about a second each stay well within four seconds even when the peer stalls.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(lines, (Lines{
                         "Check DB Api: url: http://" + c.HostPort + "/dbapi RESULT: no connection",
                         "DB Api is OFFLINE",
                         "Check HTTP REST Api: url: " + c.HostPort + " RESULT: no connection",
                         "HTTP REST Api is OFFLINE",
                     }));
  }
}

// An answer is quoted clipped; one far beyond a health text is no health answer.
TEST_F(ApiKeepWarmTest, LongAnswersAreClippedAndHugeOnesRefused) {
  // 5000 bytes is past the clip length; the expected line uses ClipForLog so that the test does
  // not fix that length itself.
  const std::string longer = "1;true;" + std::string(5000, 'x');
  HttpStub stub({200, longer});
  UseDatabaseApi(stub.Url("/dbapi"));
  EXPECT_EQ(Round(),
            (Lines{"Check DB Api: url: " + stub.Url("/dbapi") + " RESULT: " + ClipForLog(longer),
                   "DB Api is Online again! Now move queue files to process"}));
  // A 1 MiB body is over the 65536-byte limit, so it is reported by size and counts as offline
  // despite its healthy prefix.
  stub.SetReply({200, "1;true;" + std::string(1 << 20, 'x')});
  EXPECT_EQ(Round(),
            (Lines{"Check DB Api: url: " + stub.Url("/dbapi") + " RESULT: answer over 65536 bytes",
                   "DB Api is OFFLINE"}));
}

TEST_F(ApiKeepWarmTest, NothingEnabledProbesAndWritesNothing) {
  HttpStub stub({200, "1;true;"});
  // Both addresses point at the stub, so any probe that ran would appear in its requests.
  FGlobal.UseDbRestApi = false;
  FGlobal.DbApiBaseUrl = stub.Url("/dbapi");
  FComService.HttpApiHostPort = stub.HostPort();
  for (int32_t protocol : {0, 18, 20}) {
    FComService.SmsProtocolType = protocol;
    EXPECT_EQ(Round(), Lines{}) << protocol;
  }
  // No probe may send a request while both are disabled.
  EXPECT_TRUE(stub.Requests().empty());
}

}  // namespace
}  // namespace zev
