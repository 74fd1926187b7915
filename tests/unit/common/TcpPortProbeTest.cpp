// TcpPortOpen and its steps against real loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "common/TcpPortProbe.h"
#include "common/ksHttpFunctions.h"

namespace zev {
namespace {

// A loopback socket bound to a free port; listening only when asked.
class LoopbackSocket {
 public:
  // backlog: how many connections wait to be accepted (the system may add one).
  explicit LoopbackSocket(bool listening, int backlog = 4) {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    EXPECT_EQ(::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &length), 0);
    FPort = ntohs(a.sin_port);
    if (listening) {
      EXPECT_EQ(::listen(FFd, backlog), 0);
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

// A busy service: listening, its accept queue full with a connection nobody
// accepted yet, so a further connection request gets no answer at all.
class BusyService {
 public:
  BusyService() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(FServer.Port()));
    EXPECT_EQ(::connect(FWaiting, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~BusyService() { ::close(FWaiting); }
  int Port() const { return FServer.Port(); }
  // The service takes the waiting connection: the queue has room again.
  void CatchUp() { ::close(::accept(FServer.Fd(), nullptr, nullptr)); }

 private:
  LoopbackSocket FServer{true, 0};
  int FWaiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
};

TEST(TcpPortProbeTest, AnAttemptTellsAcceptedRefusedAndSilentApart) {
  LoopbackSocket listening(true);
  LoopbackSocket bound(false);
  BusyService busy;
  // The limit only bounds the silent case; its answer does not depend on it.
  constexpr std::chrono::milliseconds limit{200};
  EXPECT_EQ(TryTcpConnect(listening.Port(), "127.0.0.1", limit), TPortAnswer::Accepted);
  EXPECT_EQ(TryTcpConnect(bound.Port(), "127.0.0.1", limit), TPortAnswer::Refused);
  EXPECT_EQ(TryTcpConnect(8000, "not.an.ip", limit), TPortAnswer::Refused);
  EXPECT_EQ(TryTcpConnect(busy.Port(), "127.0.0.1", limit), TPortAnswer::Silent);
}

// A silent attempt is made once more and that answer stands; a refusal is final.
TEST(TcpPortProbeTest, ASilentPortIsTriedOnceMore) {
  constexpr std::chrono::milliseconds limit{200};
  const struct {
    const char* Case;
    bool Busy, CatchesUp;  // not busy: nothing listens
    int Attempts;
    bool Open;
  } cases[] = {
      {"busy, then takes its queue", true, true, 2, true},
      {"busy throughout", true, false, 2, false},
      {"refused", false, false, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    std::optional<BusyService> busy;
    std::optional<LoopbackSocket> refusing;
    if (c.Busy)
      busy.emplace();
    else
      refusing.emplace(false);
    const int port = busy ? busy->Port() : refusing->Port();
    int attempts = 0;
    const bool open = JudgePortAnswers([&] {
      if (attempts++ == 1 && c.CatchesUp) busy->CatchUp();
      return TryTcpConnect(port, "127.0.0.1", limit);
    });
    EXPECT_EQ(attempts, c.Attempts);
    EXPECT_EQ(open, c.Open);
  }
}

}  // namespace
}  // namespace zev
