#include "zevdist/deliver/DeliverCommand.h"

#include <arpa/inet.h>
#include <sysexits.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>

#include "common/zevGlobalConfig.h"
#include "platform/AnsiCodePage.h"
#include "platform/NativePath.h"
#include "platform/Registry.h"
#include "platform/Utf16.h"
#include "platform/Version.h"

namespace zev {
namespace {

constexpr char kUsage[] = R"(Usage: zevdeliver [-f SENDER] [-a CLIENT-ADDRESS] [--] RECIPIENT...

Hands one mail to the gateway: reads the message from standard input and writes
it, with an x-receiver line per RECIPIENT and an x-remote-ip line, into the drop
directory (SmtpMailDropPath of the settings store in $ZEV_HOME, /var/lib/zevlink
when unset), where zevdist takes it up. The file is the one the SMTP listener
writes: lines end in CR LF (the message may come with LF or CR LF), and it is
on disk under its final name before zevdeliver exits 0. Meant as a mail
server's delivery command, such as Postfix's pipe(8) in master.cf:

  zevdeliver unix - n n - - pipe
    flags=Xq user=zevlink argv=/usr/sbin/zevdeliver -f ${sender}
    -a ${client_address} -- ${recipient}

  -f, --sender=SENDER
      The envelope sender. Checked like a recipient, not stored: the SMTP
      listener keeps no sender either.
  -a, --client-address=ADDRESS
      The address of the client that sent the mail, for the x-remote-ip line;
      127.0.0.1 when absent or empty (mail from this machine).
  --  Ends the options; put it before the recipients.
  -h, --help      This text.
  --version       The version.

Exit status (sysexits.h): 0 the mail is stored; 64 wrong command line; 65 an
address or a message the gateway cannot take (a control character, angle
brackets, a character the code page lacks, an empty message, one larger than
MaxFileSize): the mail server returns it; 75 try again later (settings store
unreadable, drop directory missing or not writable, disk full, input broken
off): the mail server keeps the mail and retries.
)";

// An address must fit an SMTP command line, as the listener takes it.
constexpr size_t kMaxAddress = 500;

struct TArguments {
  std::string Sender;
  std::string ClientAddress;
  std::vector<std::string> Recipients;
  bool Help = false;
  bool Version = false;
};

// An argument as it may be shown in one line of a message.
std::string Shown(std::string_view text) {
  std::string shown;
  for (const char c : text.substr(0, 80)) {
    const auto b = static_cast<unsigned char>(c);
    shown += b < 0x20 || b == 0x7F ? '?' : c;
  }
  return "'" + shown + (text.size() > 80 ? "...'" : "'");
}

// Takes the value of a short ("-f VALUE", "-fVALUE") or long ("--sender=VALUE",
// "--sender VALUE") option at args[i]. False when args[i] is not that option.
bool TakeValue(const std::vector<std::string>& args, size_t& i, std::string_view shortName,
               std::string_view longName, std::optional<std::string>& value) {
  const std::string& a = args[i];
  std::string_view rest;
  if (a.starts_with(shortName))
    rest = std::string_view(a).substr(shortName.size());
  else if (a == longName || a.starts_with(std::string(longName) + "="))
    rest = std::string_view(a).substr(a == longName ? a.size() : longName.size() + 1);
  else
    return false;
  if (!rest.empty() || a.starts_with(std::string(longName) + "=")) {
    value = std::string(rest);
  } else if (i + 1 < args.size()) {
    value = args[++i];
  } else {
    value.reset();
  }
  return true;
}

// Fills out from args; "" or what is wrong, naming the argument.
std::string ParseArguments(const std::vector<std::string>& args, TArguments& out) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::optional<std::string> value;
    if (a == "--") {
      ++i;
      break;
    } else if (a == "-h" || a == "--help") {
      out.Help = true;
      return "";
    } else if (a == "--version") {
      out.Version = true;
      return "";
    } else if (TakeValue(args, i, "-f", "--sender", value)) {
      if (!value) return "option " + Shown(a) + " needs a value (the sender)";
      out.Sender = *value;
    } else if (TakeValue(args, i, "-a", "--client-address", value)) {
      if (!value) return "option " + Shown(a) + " needs a value (the client's address)";
      out.ClientAddress = *value;
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option " + Shown(a) + " (a recipient that begins with '-' goes after '--')";
    } else {
      break;
    }
  }
  out.Recipients.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (out.Recipients.empty()) return "no recipient given";
  return "";
}

// "" when an address may go into a line of the mail file, else why not. As the
// listener takes them: no control characters, no angle brackets, UTF-8 that the
// file's code page carries as it is.
std::string AddressProblem(std::string_view address) {
  for (const char c : address) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return "holds a control character";
    if (c == '<' || c == '>') return "holds an angle bracket";
  }
  if (address.size() > kMaxAddress)
    return "is longer than " + std::to_string(kMaxAddress) + " octets";
  if (!IsValidUtf8(address)) return "is not UTF-8";
  if (AnsiToUtf8(Utf8ToAnsi(address)) != address)
    return "holds a character the code page " + AnsiCodePageName() + " lacks";
  return "";
}

// The client's address as the x-remote-ip line gives it: dotted IPv4; an IPv6
// loopback or IPv4-mapped address as its IPv4 form; nullopt when it is none.
std::optional<std::string> RemoteIp(const std::string& text) {
  if (text.empty()) return "127.0.0.1";
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return text;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return "127.0.0.1";
  char shown[INET6_ADDRSTRLEN] = {};
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    inet_ntop(AF_INET, &v6.s6_addr[12], shown, sizeof shown);
    return std::string(shown);
  }
  inet_ntop(AF_INET6, &v6, shown, sizeof shown);
  return std::string(shown);
}

// The global settings, read from the store of $ZEV_HOME; EX_TEMPFAIL when they
// cannot be read: the gateway is not set up yet, or its store is in trouble.
TDeliveryResult ReadSettings(TGlobalConfig& config) {
  const std::string path = RegistryPath();
  if (::access(path.c_str(), F_OK) != 0)
    return {EX_TEMPFAIL, "no settings store " + path + " (ZEV_HOME)"};
  Status status;
  const std::unique_ptr<Registry> store = Registry::Open(path, &status);
  if (!store) return {EX_TEMPFAIL, "cannot open the settings store: " + status.message()};
  std::string error;
  if (!ReadGlobalConfig(store.get(), config, &error))
    return {EX_TEMPFAIL, "cannot read the settings store " + path + ": " + error};
  return {};
}

// Everything but the reading of the settings and the message.
int Run(const std::vector<std::string>& args, const TDeliveryInput& input, std::ostream& out,
        std::ostream& err) {
  TArguments a;
  if (const std::string problem = ParseArguments(args, a); !problem.empty()) {
    err << "zevdeliver: " << problem << "\n" << "Try 'zevdeliver --help'.\n";
    return EX_USAGE;
  }
  if (a.Help || a.Version) {
    if (a.Help) out << kUsage;
    if (a.Version) out << "zevdeliver " << kZevVersion << "\n";
    return EX_OK;
  }
  const std::optional<std::string> remoteIp = RemoteIp(a.ClientAddress);
  if (!remoteIp) {
    err << "zevdeliver: client address " << Shown(a.ClientAddress)
        << " (-a) is not an IP address\n";
    return EX_USAGE;
  }
  if (const std::string problem = AddressProblem(a.Sender); !problem.empty()) {
    err << "zevdeliver: the sender (-f) " << problem << "\n";
    return EX_DATAERR;
  }
  for (size_t i = 0; i < a.Recipients.size(); ++i) {
    const std::string problem =
        a.Recipients[i].empty() ? "is empty" : AddressProblem(a.Recipients[i]);
    if (!problem.empty()) {
      err << "zevdeliver: recipient " << i + 1 << " " << problem << "\n";
      return EX_DATAERR;
    }
  }
  TGlobalConfig config;
  TDeliveryResult result = ReadSettings(config);
  if (result.ExitCode == EX_OK)
    result = DeliverToDrop(config, {a.Recipients, *remoteIp}, input);
  if (result.ExitCode != EX_OK) err << "zevdeliver: " << result.Reason << "\n";
  return result.ExitCode;
}

}  // namespace

int RunDeliverCommand(const std::vector<std::string>& args, const TDeliveryInput& input,
                      std::ostream& out, std::ostream& err) {
  try {
    return Run(args, input, out, err);
  } catch (const std::exception& e) {
    // The settings store or the code page in trouble: nothing is stored, so the
    // mail server may try again.
    err << "zevdeliver: " << e.what() << "\n";
  } catch (...) {
    err << "zevdeliver: unknown error\n";
  }
  return EX_TEMPFAIL;
}

}  // namespace zev
