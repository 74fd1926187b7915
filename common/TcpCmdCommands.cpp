// The console's commands. Replies go only to the connection that asked; the
// command word is compared without regard to case.
#include <algorithm>
#include <string>
#include <vector>

#include "common/ServiceLog.h"
#include "common/TcpCmd.h"

namespace zev {
namespace {

constexpr const char* kHelpText =
    "Commands are:\r\n"
    "   exit        Close current session\r\n"
    "   time        Display server time and date\r\n"
    "   who         Display connected clients\r\n"
    "   history     Display log history lines\r\n"
    "   help        Show this help text\r\n";

std::string LowerAscii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  });
  return s;
}

// The short date and long time of the gateway's servers.
std::string DateTimeText(TimePoint t) {
  return FormatLogDateTime("dd.mm.yyyy hh:nn:ss", ToLocalTime(t));
}

}  // namespace

// Param[0] always exists here, as ClientLine calls this only when ParamCount > 0. An unknown word
// is echoed back in its original case.
void TTcpDaemon::ExecuteCommand(TTcpSrvClient& client) {
  const std::string word = LowerAscii(client.Param[0]);
  if (word == "exit") {
    // Output queued before this still goes out, and lines that arrive after it are ignored.
    client.CloseWhenSent();
  } else if (word == "time") {
    client.Send(DateTimeText(Now()) + "\r\n");
  } else if (word == "who") {
    SendWho(client);
  } else if (word == "history") {
    SendHistory(client);
  } else if (word == "mode") {
    SetMode(client);
  } else if (word == "get") {
    // A get with no argument, or with no OnRequest set, is dropped silently. Any reply comes back
    // later through SendToClients with this SocketID.
    if (client.ParamCount > 1 && FOnRequest) FOnRequest(client.SocketID(), client.Param[1]);
  } else if (word == "help") {
    client.Send(kHelpText);
  } else {
    client.Send("Unknown command: '" + client.Param[0] + "'\r\nType help if you need help...\r\n");
  }
}

void TTcpDaemon::SendWho(TTcpSrvClient& client) const {
  // The count includes the asking connection. The loop lists the newest connection first, since
  // FClients is in accept order.
  std::string out = "There are " + std::to_string(FClients.size()) + " connected users:\r\n";
  for (auto it = FClients.rbegin(); it != FClients.rend(); ++it) {
    const TTcpSrvClient& c = **it;
    out += c.PeerAddr() + ":" + std::to_string(c.PeerPort()) + " " + DateTimeText(c.ConnectTime) +
           "\r\n";
  }
  client.Send(out);
}

void TTcpDaemon::SendHistory(TTcpSrvClient& client) const {
  // In tagged mode, history lines carry "I:" and live lines carry "A:" (see Broadcast), so the
  // peer can tell them apart. The whole history goes out in one Send, so it counts against
  // kMaxPendingOutput.
  const char* tag = client.LogState == 1 ? "I:" : "";
  std::string out;
  for (const std::string& line : FLogList) out.append(tag).append(line).append("\r\n");
  client.Send(out);
}

void TTcpDaemon::SetMode(TTcpSrvClient& client) {
  // Exactly one argument is needed. "mode m" selects 1, while "mode M" or "mode x" selects 0,
  // because the test is case-sensitive.
  if (client.ParamCount != 2) {
    client.Send("Set mode error\r\n");
    return;
  }
  client.LogState = client.Param[1].starts_with('m') ? 1 : 0;
  client.Send("#ok\r\n");
}

}  // namespace zev
