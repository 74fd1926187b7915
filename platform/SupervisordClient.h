// SupervisordClient: one XML-RPC call to a supervisord, over the unix socket that
// the [unix_http_server] section of its configuration names (file=, with
// supervisord's %(here)s; read again for every call, so the file may change while
// the attendant runs). The call is an HTTP POST to /RPC2 on libcurl.
//
// Bounds, so that a peer on the socket that accepts and then stays silent, trickles
// or floods cannot hold the attendant's one-second pass: connecting may take
// kSupervisordConnectTimeout, the whole call kSupervisordCallTimeout, and an answer
// longer than kXmlRpcMaxAnswerBytes ends the call. After a call that ran into a
// time-out, the calls of the next kSupervisordQuietTime fail at once without
// touching the socket: a supervisord that has stopped answering costs one time-out
// every few seconds, not one for each call of a pass.
//
// Threads: one caller at a time per client. Failure: nothing raises; a call without
// an XML-RPC answer is TRpcReply::NoAnswer with the reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/XmlRpc.h"

namespace zev {

constexpr std::chrono::milliseconds kSupervisordConnectTimeout{1000};
constexpr std::chrono::milliseconds kSupervisordCallTimeout{1500};
constexpr std::chrono::seconds kSupervisordQuietTime{3};

struct TRpcReply {
  enum class TKind { NoAnswer, Fault, Value };
  TKind Kind = TKind::NoAnswer;
  int64_t FaultCode = 0;
  TXmlRpcValue Value;
  std::string Problem;  // NoAnswer: why; Fault: the faultString

  bool IsValue() const { return Kind == TKind::Value; }
  bool IsFault(int64_t code) const { return Kind == TKind::Fault && FaultCode == code; }
};

class TSupervisordClient {
 public:
  // configFile: the supervisord.conf whose [unix_http_server] file= gives the socket.
  explicit TSupervisordClient(std::string configFile);

  TRpcReply Call(std::string_view method, const std::vector<TXmlRpcValue>& params);

 private:
  std::string FConfigFile;
  std::chrono::steady_clock::time_point FQuietUntil{};
};

// The socket path of the configuration's [unix_http_server] section, %(here)s (the
// configuration's directory) expanded; "" when there is none.
std::string SupervisordSocketPath(const std::string& configFile);

}  // namespace zev
