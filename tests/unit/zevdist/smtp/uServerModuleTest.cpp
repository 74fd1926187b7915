// Activation and deactivation of the integrated listener, the connection limit,
// the idle timeout, the configuration source and the report of a failed listener.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>

#include "ServerModulFixture.h"

namespace zev {
namespace {

using test::SmtpPeer;

class uServerModuleTest : public test::ServerModulFixture {};

// A socket listening on a free port of 127.0.0.1, as another program would hold it.
class PortHolder {
 public:
  PortHolder() {
    FFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(FFd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(FFd, 1) == 0 &&
        getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      FPort = ntohs(addr.sin_port);
  }
  ~PortHolder() { close(FFd); }
  uint16_t Port() const { return FPort; }

 private:
  int FFd = -1;
  uint16_t FPort = 0;
};

TEST_F(uServerModuleTest, ActivateFailsWithAClearReason) {
  PortHolder taken;
  ASSERT_NE(taken.Port(), 0);
  const struct {
    uint16_t Port;
    std::string BindToIp;
    std::string Reason;
  } cases[] = {
      {0, "192.0.2.1", "192.0.2.1 is not an address of this machine"},
      {0, "not-an-ip", "\"not-an-ip\" is not an IPv4 address"},
      {0, "::1", "\"::1\" is not an IPv4 address"},
      {taken.Port(), "127.0.0.1", "port " + std::to_string(taken.Port()) + " is already in use"},
  };
  TServerModul modul(Source());
  for (const auto& c : cases) {
    try {
      modul.Activate(c.Port, c.BindToIp);
      ADD_FAILURE() << "no error for " << c.BindToIp;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.Reason), std::string::npos) << e.what();
    }
    EXPECT_FALSE(modul.Active()) << c.BindToIp;
  }
  // A failed activation leaves nothing behind that stops the next one.
  modul.Activate(0, "127.0.0.1");
  SmtpPeer peer(modul.Port());
  EXPECT_EQ(SmtpPeer::Code(peer.Reply()), 220);
}

TEST_F(uServerModuleTest, WithoutBindToIpEveryLocalAddressIsServed) {
  TServerModul modul(Source());
  modul.Activate(0, "");
  SmtpPeer peer(modul.Port());
  EXPECT_EQ(SmtpPeer::Code(peer.Reply()), 220);
}

TEST_F(uServerModuleTest, DeactivateTellsOpenSessionsAndLeavesNoFile) {
  Start();
  auto idle = Greeted();
  auto sending = Greeted();
  ASSERT_EQ(SmtpPeer::Code(sending->Command("MAIL FROM:<s@x.test>")), 250);
  ASSERT_EQ(SmtpPeer::Code(sending->Command("RCPT TO:<a@x.test>")), 250);
  ASSERT_EQ(SmtpPeer::Code(sending->Command("DATA")), 354);
  ASSERT_TRUE(sending->Send("Subject: cut off\r\n\r\nhalf a message\r\n"));
  const uint16_t port = Port();
  FModul->Deactivate();
  EXPECT_FALSE(FModul->Active());
  for (auto* peer : {idle.get(), sending.get()}) {
    EXPECT_EQ(SmtpPeer::Code(peer->Reply()), 421);
    EXPECT_TRUE(peer->WaitClosed());
  }
  EXPECT_TRUE(DropFiles().empty());
  EXPECT_THROW(SmtpPeer{port}, std::runtime_error);  // nothing listens any more
  // And it can be started again.
  FModul->Activate(0, "127.0.0.1");
  EXPECT_EQ(SmtpPeer::Code(SmtpPeer(Port()).Reply()), 220);
}

TEST_F(uServerModuleTest, TwentyFirstConnectionIsTurnedAway) {
  Start();
  std::vector<std::unique_ptr<SmtpPeer>> open;
  for (int i = 0; i < 20; ++i) {
    open.push_back(std::make_unique<SmtpPeer>(Port()));
    ASSERT_EQ(SmtpPeer::Code(open.back()->Reply()), 220) << i;
  }
  SmtpPeer extra(Port());
  // 421, as a client may be told before the greeting that the service is not available.
  EXPECT_EQ(extra.Reply(), "421 Sorry, maximum connection reached. Please try again later.\r\n");
  EXPECT_TRUE(extra.WaitClosed());
  // A session that ends makes room again.
  EXPECT_EQ(SmtpPeer::Code(open.back()->Command("QUIT")), 221);
  open.pop_back();
  EXPECT_TRUE(test::WaitUntil([this] { return SmtpPeer::Code(SmtpPeer(Port()).Reply()) == 220; },
                              std::chrono::seconds(5)));
}

TEST_F(uServerModuleTest, SilentClientIsToldAndClosedAfterTheIdleTimeout) {
  Start(std::chrono::milliseconds(300));
  SmtpPeer atCommand(Port());
  ASSERT_EQ(SmtpPeer::Code(atCommand.Reply()), 220);
  auto inData = Greeted();
  ASSERT_EQ(SmtpPeer::Code(inData->Command("MAIL FROM:<s@x.test>")), 250);
  ASSERT_EQ(SmtpPeer::Code(inData->Command("RCPT TO:<a@x.test>")), 250);
  ASSERT_EQ(SmtpPeer::Code(inData->Command("DATA")), 354);
  ASSERT_TRUE(inData->Send("Subject: stalled\r\n"));
  for (auto* peer : {&atCommand, inData.get()}) {
    EXPECT_EQ(SmtpPeer::Code(peer->Reply()), 421);
    EXPECT_TRUE(peer->WaitClosed());
  }
  EXPECT_TRUE(test::WaitUntil([] { return DropFiles().empty(); }, std::chrono::seconds(5)));
}

// A client that keeps twenty sessions going and opens the next one the moment a
// session has its 221 - before it even closes the old connection - is never turned
// away; the twenty-first session at the same time is.
TEST_F(uServerModuleTest, TwentySessionsThatReconnectAtOnceAreNeverTurnedAway) {
  Start();
  std::vector<std::unique_ptr<SmtpPeer>> open;
  for (int i = 0; i < 20; ++i) open.push_back(Greeted());
  constexpr int kMails = 100;
  for (int mail = 0; mail < kMails; ++mail) {
    auto& slot = open[mail % open.size()];
    ASSERT_EQ(Deliver(*slot, "a@x.test", "Subject: " + std::to_string(mail) + "\r\n\r\nx\r\n"), 250)
        << mail;
    ASSERT_EQ(SmtpPeer::Code(slot->Command("QUIT")), 221) << mail;
    auto next = std::make_unique<SmtpPeer>(Port());
    const std::string greeting = next->Reply();
    ASSERT_EQ(SmtpPeer::Code(greeting), 220) << "mail " << mail << ": " << greeting;
    ASSERT_EQ(SmtpPeer::Code(next->Command("EHLO client.test")), 250) << mail;
    slot = std::move(next);  // only now does the old connection close
  }
  EXPECT_EQ(DropFiles().size(), static_cast<size_t>(kMails));
  SmtpPeer extra(Port());
  EXPECT_EQ(SmtpPeer::Code(extra.Reply()), 421);
}

// The threads of this process, by id.
std::set<std::string> ThreadIds() {
  std::set<std::string> ids;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(e.path().filename().string());
  return ids;
}

// Connections one after another are served by the threads kept from the first:
// a connection costs no thread of its own. A thread keeps a connection until it
// sees the peer close it too, which may be after the next one came, so a few
// threads may take turns, more on a loaded machine; a thread per connection would
// add forty.
TEST_F(uServerModuleTest, ConnectionsOneAfterAnotherAreServedByKeptThreads) {
  Start();
  auto first = Greeted();
  ASSERT_EQ(SmtpPeer::Code(first->Command("QUIT")), 221);
  ASSERT_TRUE(first->WaitClosed());
  const auto before = ThreadIds();
  std::set<std::string> added;
  constexpr int kMails = 40;
  for (int mail = 0; mail < kMails; ++mail) {
    auto peer = Greeted();
    ASSERT_EQ(Deliver(*peer, "a@x.test", "Subject: " + std::to_string(mail) + "\r\n\r\nx\r\n"), 250);
    ASSERT_EQ(SmtpPeer::Code(peer->Command("QUIT")), 221);
    ASSERT_TRUE(peer->WaitClosed());
    for (const auto& id : ThreadIds())
      if (!before.count(id)) added.insert(id);
  }
  EXPECT_LE(added.size(), 8u);
  EXPECT_EQ(DropFiles().size(), static_cast<size_t>(kMails));
  // Kept threads end with the listener, which can start again.
  FModul->Deactivate();
  FModul->Activate(0, "127.0.0.1");
  EXPECT_EQ(SmtpPeer::Code(SmtpPeer(Port()).Reply()), 220);
}

// The same with a real client: Postfix's smtp-source keeping 20 sessions going.
TEST_F(uServerModuleTest, SmtpSourceWithTwentySessionsDeliversEveryMail) {
  const std::string program = "/usr/sbin/smtp-source";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << program << " is not installed";
  Start();
  std::string output;
  ASSERT_EQ(test::RunPeerProgram({program, "-s", "20", "-m", "500", "-f", "s@x.test", "-t",
                                  "a@x.test", "127.0.0.1:" + std::to_string(Port())},
                                 "", &output),
            0)
      << output;
  EXPECT_EQ(DropFiles().size(), 500u);
}

TEST_F(uServerModuleTest, ConfigurationComesFromTheModulesSource) {
  // The registry says MaxFileSize 1 and "c:\drop";
  // the module's source says otherwise, and the module follows its source.
  Configure([](TGlobalConfig& c) {
    c.MaxFileSize = 3;
    c.SmtpMailDropPath = "c:\\other";
  });
  const std::string otherDir = NativePath("c:\\other");
  std::filesystem::create_directories(otherDir);
  Start();
  auto peer = Greeted();
  EXPECT_NE(peer->Command("EHLO client.test").find("250 SIZE 3072\r\n"), std::string::npos);
  const std::string message = "Subject: s\r\n\r\n" + std::string(2000, 'x') + "\r\n";
  ASSERT_EQ(Deliver(*peer, "a@x.test", message), 250);
  EXPECT_TRUE(DropFiles().empty());
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(otherDir), {}), 1);
  EXPECT_EQ(test::ReadFile(std::filesystem::directory_iterator(otherDir)->path().string()),
            Head({"a@x.test"}) + message);
  // Every read takes the source's record of the moment.
  Configure([](TGlobalConfig& c) { c.MaxFileSize = 2; });
  EXPECT_NE(peer->Command("EHLO client.test").find("250 SIZE 2048\r\n"), std::string::npos);
}

// The listening socket of this process on port: found among the open descriptors,
// as only the listener itself holds it.
int ListeningSocket(uint16_t port) {
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(e.path().filename().string());
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int listening = 0;
    socklen_t optLen = sizeof listening;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
        addr.sin_family == AF_INET && ntohs(addr.sin_port) == port &&
        getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) == 0 && listening)
      return fd;
  }
  return -1;
}

TEST_F(uServerModuleTest, ListenerThatFailsByItselfTellsWhyAndCanStartAgain) {
  std::mutex lock;
  std::vector<std::string> reasons;
  TServerModul modul(Source(), [&](const std::string& reason) {
    std::lock_guard guard(lock);
    reasons.push_back(reason);
  });
  const auto told = [&] {
    std::lock_guard guard(lock);
    return reasons;
  };
  // Deactivation is no failure.
  modul.Activate(0, "127.0.0.1");
  modul.Deactivate();
  modul.Activate(0, "127.0.0.1");
  // The listening socket breaks under the listener: accept fails for good.
  const int fd = ListeningSocket(modul.Port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(shutdown(fd, SHUT_RDWR), 0);
  ASSERT_TRUE(test::WaitUntil([&] { return !told().empty(); }, std::chrono::seconds(5)));
  ASSERT_EQ(told().size(), 1u);
  EXPECT_NE(told()[0].find("stopped accepting connections"), std::string::npos) << told()[0];
  EXPECT_EQ(told()[0].find('\n'), std::string::npos) << told()[0];
  EXPECT_FALSE(modul.Active());
  // Activated again, it serves.
  modul.Activate(0, "127.0.0.1");
  EXPECT_TRUE(modul.Active());
  EXPECT_EQ(SmtpPeer::Code(SmtpPeer(modul.Port()).Reply()), 220);
  modul.Deactivate();
  EXPECT_EQ(told().size(), 1u);
}

}  // namespace
}  // namespace zev
