// The supervisord backend against a peer on its socket that is no working
// supervisord: silent, trickling, flooding, or answering what is no XML-RPC answer
// to the call. Every call ends within its bound, states read Unknown and requests
// fail; after a time-out the calls of the next moments do not wait again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/SupervisordClient.h"
#include "platform/SupervisordServiceManager.h"
#include "support/UnixSocketPeer.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using Peer = test::UnixSocketPeer;
using Clock = std::chrono::steady_clock;

std::string Http(const std::string& statusLine, const std::string& body) {
  return "HTTP/1.1 " + statusLine +
         "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

class SupervisordHostilePeerTest : public testing::Test {
 protected:
  void SetUp() override {
    char dirTemplate[] = "/tmp/zev-peer-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    FDir = dirTemplate;
    FConf = FDir + "/supervisord.conf";
    std::ofstream(FConf) << "[unix_http_server]\nfile = %(here)s/peer.sock\n";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(FDir, ec);
  }

  std::string Socket() const { return FDir + "/peer.sock"; }

  // Every call the attendant makes in a pass, one after the other; each must fail.
  void ExpectEveryCallFails(ServiceManager& manager) {
    EXPECT_EQ(manager.GetState("ZEVdist"), ServiceState::Unknown);
    EXPECT_FALSE(manager.IsAutoStart("ZEVdist"));
    EXPECT_FALSE(manager.RequestStart("ZEVdist"));
    EXPECT_FALSE(manager.RequestStop("ZEVdist"));
    EXPECT_EQ(manager.RequestOutcome("ZEVdist"), ServiceRequestOutcome::None);
    EXPECT_FALSE(manager.Kill("ZEVdist"));
  }

  std::string FDir;
  std::string FConf;
};

TEST_F(SupervisordHostilePeerTest, EveryCallEndsWithinItsBoundAndFails) {
  const std::string aString =
      "<?xml version='1.0'?><methodResponse><params><param><value><string>RUNNING</string>"
      "</value></param></params></methodResponse>";
  struct Case {
    const char* Name;
    Peer::Mode Mode;
    std::string Answer;
  };
  const Case cases[] = {
      {"silent", Peer::Mode::Silent, ""},
      {"trickling", Peer::Mode::Trickle, ""},
      {"flooding", Peer::Mode::Flood, ""},
      {"announcing a huge answer", Peer::Mode::Answer,
       "HTTP/1.1 200 OK\r\nContent-Length: 2097152\r\n\r\n<?xml version='1.0'?>"},
      {"not speaking HTTP", Peer::Mode::Answer, "garbage\r\n\r\n"},
      {"an HTML page", Peer::Mode::Answer, Http("200 OK", "<html><body>hi</body></html>")},
      {"an error status", Peer::Mode::Answer, Http("500 Internal Server Error", aString)},
      {"a string for every call", Peer::Mode::Answer, Http("200 OK", aString)},
      {"closing at once", Peer::Mode::Answer, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const Peer peer(Socket(), c.Mode, c.Answer);
    const auto manager = MakeSupervisordServiceManager(FConf);
    const auto start = Clock::now();
    ExpectEveryCallFails(*manager);
    // One time-out at most: after it the other calls do not wait again.
    EXPECT_LT(Clock::now() - start, kSupervisordCallTimeout + std::chrono::seconds(1));
    EXPECT_GE(peer.Connections(), 1);
  }
}

TEST_F(SupervisordHostilePeerTest, AfterATimeOutTheSocketRestsForAMoment) {
  const Peer peer(Socket(), Peer::Mode::Silent);
  TSupervisordClient client(FConf);
  EXPECT_FALSE(client.Call("supervisor.getState", {}).IsValue());
  EXPECT_EQ(peer.Connections(), 1);
  const TRpcReply resting = client.Call("supervisor.getState", {});
  EXPECT_FALSE(resting.IsValue());
  EXPECT_FALSE(resting.Problem.empty());
  EXPECT_EQ(peer.Connections(), 1);

  std::this_thread::sleep_for(kSupervisordQuietTime);
  EXPECT_FALSE(client.Call("supervisor.getState", {}).IsValue());
  EXPECT_EQ(peer.Connections(), 2);
}

// The socket named in [unix_http_server]: "=" or ":", an inline comment, %(here)s.
TEST_F(SupervisordHostilePeerTest, FindsTheSocketOfTheConfiguration) {
  struct Case {
    const char* Text;
    std::string Expected;
  };
  const Case cases[] = {
      {"[unix_http_server]\nfile = %(here)s/a.sock   ; the socket\n", FDir + "/a.sock"},
      {"[inet_http_server]\nfile=/x\n[unix_http_server]\n; file=/old\nfile: /run/b.sock\n",
       "/run/b.sock"},
      {"[supervisord]\nfile=/run/c.sock\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    std::ofstream(FConf) << c.Text;
    EXPECT_EQ(SupervisordSocketPath(FConf), c.Expected);
  }
}

}  // namespace
}  // namespace zev
