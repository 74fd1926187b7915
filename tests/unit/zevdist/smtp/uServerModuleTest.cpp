// Activation and deactivation of the integrated listener, the connection limit and
// the idle timeout.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
  TServerModul modul(FConfig.Source());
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
  TServerModul modul(FConfig.Source());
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
  EXPECT_EQ(extra.Reply(), "300 Sorry, maximum connection reached. Please try again later.\r\n");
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

}  // namespace
}  // namespace zev
