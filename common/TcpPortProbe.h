// TcpPortProbe: whether a TCP service accepts connections - the attendant's probe
// of the services it supervises. TcpPortOpen (declared in ksHttpFunctions.h with the
// other requests the daemons make) is built from the two steps below.
//
// How a port is judged:
// - One connection attempt waits at most kConnectLimit. The system's own limit for
//   an unanswered connect is minutes, which would hold the attendant's pass (and
//   every other check) for as long.
// - Accepted: the port is open; the connection is shut down and closed at once.
// - Refused (nothing listens), or an address or port that cannot be used: the port
//   is not open, at once.
// - Silent (no answer within the limit): not yet a failure. A busy service whose
//   accept queue is full drops connection requests without answering, so one slow
//   attempt says "busy" as much as "dead"; one more attempt is made and its answer
//   stands. A port is thus counted as failed after a refusal, or after two silent
//   attempts in a row (at most twice kConnectLimit).
//
// Stateless; any thread; nothing raises.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace zev {

enum class TPortAnswer { Accepted, Refused, Silent };

inline constexpr std::chrono::milliseconds kConnectLimit{2000};

// One connection attempt to the IPv4 address (dotted form) and port, waiting at
// most limit for the answer.
TPortAnswer TryTcpConnect(int port, const std::string& address, std::chrono::milliseconds limit);

// The judgement above over the answers of attempt (one connection attempt per
// call): true when the port counts as open.
bool JudgePortAnswers(const std::function<TPortAnswer()>& attempt);

}  // namespace zev
