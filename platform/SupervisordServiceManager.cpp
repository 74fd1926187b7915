#include "platform/SupervisordServiceManager.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

namespace zev {
namespace {

// supervisord's fault codes that mean the wanted state is already there.
constexpr int kFaultAlreadyStarted = 60;
constexpr int kFaultNotRunning = 70;
// Time allowed for one round trip; supervisord answers these calls at once.
constexpr int kTimeoutSeconds = 5;

bool IsSafeName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-';
  });
}

std::string Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

// The socket path of the [unix_http_server] section, with supervisord's %(here)s
// (the directory of the configuration) expanded; "" when there is none.
std::string SocketPathOf(const std::string& configFile) {
  std::ifstream in(configFile);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    const std::string text = Trim(line);
    if (text.empty() || text[0] == ';' || text[0] == '#') continue;
    if (text[0] == '[') {
      inSection = text == "[unix_http_server]";
      continue;
    }
    const auto eq = text.find_first_of("=:");
    if (!inSection || eq == std::string::npos || Trim(text.substr(0, eq)) != "file") continue;
    std::string value = text.substr(eq + 1);
    // An inline comment starts with whitespace and a semicolon.
    if (const auto semi = value.find(" ;"); semi != std::string::npos) value.resize(semi);
    value = Trim(value);
    const std::string here = "%(here)s";
    const std::string dir =
        std::filesystem::absolute(configFile).parent_path().lexically_normal().string();
    for (auto pos = value.find(here); pos != std::string::npos; pos = value.find(here, pos)) {
      value.replace(pos, here.size(), dir);
      pos += dir.size();
    }
    return value;
  }
  return {};
}

std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string XmlUnescape(std::string_view s) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (s.substr(i, entity.size()) == entity) {
        out += c;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

// An element of an XML-RPC answer: its tag, its text and its child elements. The
// answers hold no attributes worth reading, no CDATA and no mixed content.
struct TXmlNode {
  std::string Tag;
  std::string Text;
  std::vector<TXmlNode> Children;

  const TXmlNode* Child(std::string_view tag) const {
    for (const auto& c : Children)
      if (c.Tag == tag) return &c;
    return nullptr;
  }
};

class TXmlParser {
 public:
  explicit TXmlParser(std::string_view text) : FText(text) {}

  // The root element; false on text that is not well formed enough to read.
  bool Parse(TXmlNode* root) {
    SkipProlog();
    return ParseElement(root, 0);
  }

 private:
  void SkipProlog() {
    for (;;) {
      FPos = FText.find('<', FPos);
      if (FPos == std::string_view::npos) return;
      if (FText.substr(FPos, 2) != "<?" && FText.substr(FPos, 2) != "<!") return;
      FPos = FText.find('>', FPos);
      if (FPos == std::string_view::npos) return;
    }
  }

  bool ParseElement(TXmlNode* node, int depth) {
    if (depth > 64 || FPos >= FText.size() || FText[FPos] != '<') return false;
    const auto close = FText.find('>', FPos);
    if (close == std::string_view::npos) return false;
    std::string_view head = FText.substr(FPos + 1, close - FPos - 1);
    FPos = close + 1;
    const bool empty = !head.empty() && head.back() == '/';
    if (empty) head.remove_suffix(1);
    node->Tag = std::string(head.substr(0, head.find_first_of(" \t\r\n")));
    if (node->Tag.empty() || node->Tag[0] == '/') return false;
    if (empty) return true;
    for (;;) {
      const auto lt = FText.find('<', FPos);
      if (lt == std::string_view::npos) return false;
      node->Text += XmlUnescape(FText.substr(FPos, lt - FPos));
      FPos = lt;
      if (FText.substr(FPos, 2) == "</") {
        const auto end = FText.find('>', FPos);
        if (end == std::string_view::npos) return false;
        FPos = end + 1;
        return true;
      }
      node->Children.emplace_back();
      if (!ParseElement(&node->Children.back(), depth + 1)) return false;
    }
  }

  std::string_view FText;
  size_t FPos = 0;
};

// The scalar of an XML-RPC <value>: the text of its typed child, or its own text
// (an untyped value is a string).
std::string ScalarOf(const TXmlNode& value) {
  return value.Children.empty() ? value.Text : value.Children.front().Text;
}

// The <value> of the member of an XML-RPC <value><struct>, or nullptr.
const TXmlNode* MemberOf(const TXmlNode& value, std::string_view name) {
  const TXmlNode* st = value.Child("struct");
  if (st == nullptr) return nullptr;
  for (const auto& member : st->Children) {
    const TXmlNode* n = member.Child("name");
    if (n != nullptr && Trim(n->Text) == name) return member.Child("value");
  }
  return nullptr;
}

std::string MemberText(const TXmlNode& value, std::string_view name) {
  const TXmlNode* m = MemberOf(value, name);
  return m == nullptr ? std::string() : Trim(ScalarOf(*m));
}

// The outcome of one call: the returned value, or the fault code.
struct TRpcResult {
  bool Answered = false;  // a well-formed answer came back
  int FaultCode = 0;      // 0 when the call succeeded
  TXmlNode Value;
};

class TSupervisordServiceManager final : public ServiceManager {
 public:
  explicit TSupervisordServiceManager(std::string configFile)
      : FConfigFile(std::move(configFile)) {}

  std::string Name() const override { return "supervisord"; }

  bool IsAutoStart(const std::string& service) override {
    if (!IsSafeName(service)) return false;
    const TRpcResult r = Call("supervisor.getAllConfigInfo", "");
    const TXmlNode* data = r.Value.Child("array") ? r.Value.Child("array")->Child("data") : nullptr;
    if (r.FaultCode != 0 || data == nullptr) return false;
    for (const auto& info : data->Children) {
      if (MemberText(info, "name") == service && MemberText(info, "group") == service)
        return MemberText(info, "autostart") == "1";
    }
    return false;
  }

  ServiceState GetState(const std::string& service) override {
    if (!IsSafeName(service)) return ServiceState::Unknown;
    const TRpcResult r = Call("supervisor.getProcessInfo", StringParam(service));
    if (!r.Answered || r.FaultCode != 0) return ServiceState::Unknown;
    const std::string state = MemberText(r.Value, "statename");
    if (state == "RUNNING") return ServiceState::Running;
    if (state == "STARTING") return ServiceState::StartPending;
    if (state == "STOPPING") return ServiceState::StopPending;
    if (state == "STOPPED" || state == "EXITED" || state == "FATAL" || state == "BACKOFF")
      return ServiceState::Stopped;
    return ServiceState::Unknown;
  }

  bool RequestStart(const std::string& service) override {
    return Request("supervisor.startProcess", service, kFaultAlreadyStarted);
  }

  bool RequestStop(const std::string& service) override {
    return Request("supervisor.stopProcess", service, kFaultNotRunning);
  }

 private:
  static std::string StringParam(const std::string& s) {
    return "<param><value><string>" + XmlEscape(s) + "</string></value></param>";
  }

  // A start or stop without waiting; the fault that says the program is already
  // where it was asked to go counts as done.
  bool Request(const std::string& method, const std::string& service, int doneFault) {
    if (!IsSafeName(service)) return false;
    const TRpcResult r =
        Call(method, StringParam(service) + "<param><value><boolean>0</boolean></value></param>");
    return r.Answered && (r.FaultCode == 0 || r.FaultCode == doneFault);
  }

  TRpcResult Call(const std::string& method, const std::string& params) {
    TRpcResult result;
    const std::string body = "<?xml version=\"1.0\"?>\n<methodCall><methodName>" + method +
                             "</methodName><params>" + params + "</params></methodCall>\n";
    std::string answer;
    if (!Post(body, &answer)) return result;
    const auto headEnd = answer.find("\r\n\r\n");
    if (headEnd == std::string::npos || answer.compare(0, 5, "HTTP/") != 0) return result;
    const auto space = answer.find(' ');
    if (space == std::string::npos || answer.compare(space + 1, 3, "200") != 0) return result;
    TXmlNode root;
    if (!TXmlParser(std::string_view(answer).substr(headEnd + 4)).Parse(&root) ||
        root.Tag != "methodResponse")
      return result;
    if (const TXmlNode* fault = root.Child("fault"); fault && fault->Child("value")) {
      const std::string code = MemberText(*fault->Child("value"), "faultCode");
      result.FaultCode = std::atoi(code.c_str());
      result.Answered = result.FaultCode != 0;
      return result;
    }
    const TXmlNode* params0 = root.Child("params");
    const TXmlNode* param = params0 ? params0->Child("param") : nullptr;
    const TXmlNode* value = param ? param->Child("value") : nullptr;
    if (value == nullptr) return result;
    result.Value = *value;
    result.Answered = true;
    return result;
  }

  // One HTTP/1.0 POST to /RPC2 on the socket; the server closes the connection
  // after the answer, which is read to its end.
  bool Post(const std::string& body, std::string* answer) {
    const std::string path = SocketPathOf(FConfigFile);
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const timeval timeout{kTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    const std::string request = "POST /RPC2 HTTP/1.0\r\nHost: localhost\r\n"
                                "Content-Type: text/xml\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    for (size_t sent = 0; ok && sent < request.size();) {
      const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) sent += static_cast<size_t>(n);
    }
    char buf[4096];
    while (ok) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n == 0) break;
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0 && answer->size() < (16u << 20);
      if (ok) answer->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
  }

  std::string FConfigFile;
};

}  // namespace

std::unique_ptr<ServiceManager> MakeSupervisordServiceManager(const std::string& configFile) {
  return std::make_unique<TSupervisordServiceManager>(configFile);
}

}  // namespace zev
