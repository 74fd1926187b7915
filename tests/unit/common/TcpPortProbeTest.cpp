// TcpPortOpen against real loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/ksHttpFunctions.h"

namespace zev {
namespace {

// A loopback socket bound to a free port; listening only when asked.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(bool listening) {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    EXPECT_EQ(::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &length), 0);
    FPort = ntohs(a.sin_port);
    if (listening) {
      EXPECT_EQ(::listen(FFd, 4), 0);
    }
  }
  ~LoopbackSocket() { ::close(FFd); }
  int Fd() const { return FFd; }
  int Port() const { return FPort; }

 private:
  int FFd = -1;
  int FPort = 0;
};

TEST(TcpPortOpenTest, ListeningPortAnswersAndTheProbeHangsUp) {
  LoopbackSocket server(true);
  ASSERT_TRUE(TcpPortOpen(server.Port(), "127.0.0.1"));
  const int accepted = ::accept(server.Fd(), nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  char byte;
  EXPECT_EQ(::read(accepted, &byte, 1), 0) << "the probe left its connection open";
  ::close(accepted);
}

TEST(TcpPortOpenTest, EveryFailureIsFalse) {
  LoopbackSocket bound(false);  // the port is taken but nobody accepts on it
  struct Case {
    int Port;
    const char* Address;
  } cases[] = {{bound.Port(), "127.0.0.1"}, {0, "127.0.0.1"},    {70000, "127.0.0.1"},
               {-1, "127.0.0.1"},           {8000, "not.an.ip"}, {8000, ""}};
  for (const Case& c : cases)
    EXPECT_FALSE(TcpPortOpen(c.Port, c.Address)) << c.Port << " " << c.Address;
}

}  // namespace
}  // namespace zev
