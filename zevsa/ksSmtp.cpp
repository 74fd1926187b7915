#include "zevsa/ksSmtp.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

#include "common/ServiceLog.h"
#include "common/ksHttpFunctions.h"
#include "common/ksLib2.h"
#include "platform/Ascii.h"
#include "platform/Clock.h"

namespace zev {
namespace {

constexpr long kConnectTimeoutMs = 10'000;
constexpr long kTotalTimeoutMs = 30'000;
// RFC 2047: an encoded word is at most 75 characters; "=?UTF-8?B?" and "?=" leave
// 63 for base64, i.e. 45 bytes of text.
constexpr size_t kEncodedWordBytes = 45;
// RFC 5322 allows 998 octets a line; a longer line of text goes base64.
constexpr size_t kMaxLineOctets = 998;
constexpr const char* kCrLf = "\r\n";

struct TMailbox {
  std::string Name;
  std::string Address;
};

void LogFailure(const std::string& reason) { WriteLog("SendSmtpMail: " + reason); }

// An address that can go into MAIL FROM/RCPT TO and a header unquoted.
bool IsUsableAddress(const std::string& address) {
  if (address.empty() || address.size() > 254) return false;
  for (const unsigned char c : address) {
    if (c <= ' ' || c >= 0x7f || std::strchr("<>\"(),;\\", c) != nullptr) return false;
  }
  return true;
}

// One item of the recipients text: "address", "<address>" or "Name <address>".
TMailbox ParseMailbox(const std::string& item) {
  const size_t open = item.rfind('<');
  const size_t close = item.rfind('>');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return {"", Trim(item)};
  }
  std::string name = Trim(std::string_view(item).substr(0, open));
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    std::string unquoted;
    for (size_t i = 1; i + 1 < name.size(); ++i) {
      if (name[i] == '\\' && i + 2 < name.size()) ++i;
      unquoted += name[i];
    }
    name = unquoted;
  }
  return {name, Trim(std::string_view(item).substr(open + 1, close - open - 1))};
}

// Splits at commas and semicolons outside quotes and angle brackets; empty items
// are dropped.
std::vector<TMailbox> ParseRecipients(const std::string& text) {
  std::vector<TMailbox> out;
  std::string item;
  bool quoted = false;
  bool angled = false;
  auto flush = [&] {
    if (!Trim(item).empty()) out.push_back(ParseMailbox(item));
    item.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted && c == '\\' && i + 1 < text.size()) {
      item += c;
      item += text[++i];
      continue;
    }
    if (c == '"' && !angled) quoted = !quoted;
    if (!quoted && c == '<') angled = true;
    if (!quoted && c == '>') angled = false;
    if (!quoted && !angled && (c == ',' || c == ';')) {
      flush();
    } else {
      item += c;
    }
  }
  flush();
  return out;
}

std::string Base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

bool IsPrintableAscii(std::string_view text) {
  for (const unsigned char c : text) {
    if (c < ' ' || c >= 0x7f) return false;
  }
  return true;
}

// RFC 2047 "B" words of UTF-8 text, cut between characters and folded onto
// lines of their own; a decoder joins adjacent words without the folding blank.
std::string EncodedWords(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    size_t cut = std::min(text.size(), kEncodedWordBytes);
    while (cut < text.size() && cut > 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(text.substr(0, cut)) + "?=";
    text.remove_prefix(cut);
  }
  return out;
}

// Unstructured header text (Subject): as it is when short printable ASCII.
std::string HeaderText(const std::string& text) {
  return IsPrintableAscii(text) && text.size() <= 900 ? text : EncodedWords(text);
}

// The display name of a mailbox: an atom phrase as it is, other ASCII as a quoted
// string, anything else (non-ASCII, control characters, very long) as encoded words.
std::string DisplayName(const std::string& name) {
  if (!IsPrintableAscii(name) || name.size() > 60) return EncodedWords(name);
  bool atoms = true;
  for (const unsigned char c : name) {
    if (!std::isalnum(c) && c != ' ' && std::strchr("!#$%&'*+-/=?^_`{|}~", c) == nullptr) {
      atoms = false;
    }
  }
  if (atoms && Trim(name) == name) return name;
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string MailboxText(const TMailbox& box) {
  if (box.Name.empty()) return box.Address;
  return DisplayName(box.Name) + " <" + box.Address + ">";
}

// RFC 5322 date-time in local time with its zone offset.
std::string MailDate(TimePoint t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const LocalTime lt = ToLocalTime(t);
  const int64_t weekday = ((LocalDayNumber(t) + 4) % 7 + 7) % 7;  // 1970-01-01: Thursday
  const long offset = std::labs(lt.UtcOffsetSeconds) / 60;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[weekday],
                lt.Day, kMonths[(lt.Month + 11) % 12], lt.Year, lt.Hour, lt.Minute, lt.Second,
                lt.UtcOffsetSeconds < 0 ? '-' : '+', offset / 60, offset % 60);
  return buf;
}

// The host name as a dot-atom for Message-ID and EHLO; "localhost" when unknown.
std::string HostForMail() {
  std::string host;
  for (const unsigned char c : ComputerName()) {
    if (std::isalnum(c) || c == '-' || c == '.') host += static_cast<char>(c);
  }
  while (!host.empty() && host.front() == '.') host.erase(0, 1);
  while (!host.empty() && host.back() == '.') host.pop_back();
  return host.empty() ? "localhost" : host;
}

std::string RandomHex(int digits) {
  static const char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string out;
  while (static_cast<int>(out.size()) < digits) {
    uint32_t bits = device();
    for (int i = 0; i < 8 && static_cast<int>(out.size()) < digits; ++i, bits >>= 4) {
      out += kHex[bits & 0xF];
    }
  }
  return out;
}

std::string NewMessageId(const std::string& host) {
  static std::atomic<uint32_t> counter{0};
  return "<" + CompactStamp(Now()) + "." + std::to_string(getpid()) + "." +
         std::to_string(++counter) + "." + RandomHex(8) + "@" + host + ">";
}

// Lines of text with CR LF ends, whatever ends it came with.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += kCrLf;
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += kCrLf;
    } else {
      out += text[i];
    }
  }
  return out;
}

// True when text (with CR LF ends) may go as 7bit: ASCII, tabs, short lines.
bool Fits7bit(const std::string& text) {
  size_t line = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      line = 0;
      ++i;
      continue;
    }
    if ((c < ' ' && c != '\t') || c >= 0x7f || ++line > kMaxLineOctets) return false;
  }
  return true;
}

std::string BodyPart(const std::string& boundary, const char* type, const std::string& text) {
  const std::string lines = WithCrLf(text);
  std::string part = "--" + boundary + kCrLf;
  part += std::string("Content-Type: ") + type + "; charset=\"utf-8\"" + kCrLf;
  if (Fits7bit(lines)) {
    part += "Content-Transfer-Encoding: 7bit\r\n\r\n" + lines;
  } else {
    part += "Content-Transfer-Encoding: base64\r\n\r\n";
    const std::string encoded = Base64(lines);
    for (size_t i = 0; i < encoded.size(); i += 76) part += encoded.substr(i, 76) + kCrLf;
  }
  if (part.size() < 2 || part.compare(part.size() - 2, 2, kCrLf) != 0) part += kCrLf;
  return part;
}

std::string ComposeMessage(const TMailbox& from, const std::vector<TMailbox>& to,
                           const std::string& subject, const std::string& plainText,
                           const std::string& htmlText) {
  const std::string boundary = "=_zev_" + RandomHex(24);
  std::string m = "Date: " + MailDate(Now()) + kCrLf;
  m += "From: " + MailboxText(from) + kCrLf;
  m += "To: ";
  for (size_t i = 0; i < to.size(); ++i) m += (i ? ",\r\n " : "") + MailboxText(to[i]);
  m += kCrLf;
  m += "Subject: " + HeaderText(subject) + kCrLf;
  m += "Message-ID: " + NewMessageId(HostForMail()) + kCrLf;
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: multipart/alternative;\r\n boundary=\"" + boundary + "\"\r\n\r\n";
  m += "This is a multi-part message in MIME format.\r\n";
  m += BodyPart(boundary, "text/plain", plainText);
  m += BodyPart(boundary, "text/html", "<html><body>" + htmlText + "</body></html>");
  m += "--" + boundary + "--\r\n";
  return m;
}

// "smtp://host:port/ehlo-name"; "" when the host is no host name or IP literal.
std::string SmtpUrl(const std::string& host, int port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  if (host.empty()) return "";
  for (const unsigned char c : host) {
    const bool ok = ipv6 ? (std::isxdigit(c) || c == ':' || c == '.')
                         : (std::isalnum(c) || c == '.' || c == '-' || c == '_');
    if (!ok) return "";
  }
  return "smtp://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/" +
         HostForMail();
}

struct TUpload {
  std::string Data;
  size_t Pos = 0;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<TUpload*>(user);
  const size_t n = std::min(size * count, upload->Data.size() - upload->Pos);
  std::memcpy(buffer, upload->Data.data() + upload->Pos, n);
  upload->Pos += n;
  return n;
}

struct TCurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// How often a cancellable exchange looks at its flag while the smart host is silent.
constexpr int kCancelPollMs = 100;

// The exchange's socket while libcurl holds it open. Both callbacks and the cancel
// run on the thread of the exchange, so the number cannot have passed to another
// file in between.
struct TSocketWatch {
  curl_socket_t Fd = CURL_SOCKET_BAD;
};

int OnSocketOpen(void* user, curl_socket_t fd, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) static_cast<TSocketWatch*>(user)->Fd = fd;
  return CURL_SOCKOPT_OK;
}

int OnSocketClose(void* user, curl_socket_t fd) {
  auto* watch = static_cast<TSocketWatch*>(user);
  if (watch->Fd == fd) watch->Fd = CURL_SOCKET_BAD;
  return close(fd);
}

// Runs the configured exchange to its end, or until *cancel is set: on a multi
// handle of its own, so the wait for the smart host can be broken off between two
// polls instead of lasting the full time-out. A cancelled exchange's socket is shut
// down first: libcurl would otherwise say QUIT on it and wait for the silent host's
// answer to the end of the time-out.
CURLcode Perform(CURL* h, TSocketWatch& watch, const std::atomic<bool>* cancel) {
  if (!cancel) return curl_easy_perform(h);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              curl_multi_cleanup);
  if (!multi || curl_multi_add_handle(multi.get(), h) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  int running = 1;
  CURLMcode mc = curl_multi_perform(multi.get(), &running);
  while (mc == CURLM_OK && running > 0 && !cancel->load()) {
    mc = curl_multi_poll(multi.get(), nullptr, 0, kCancelPollMs, nullptr);
    if (mc == CURLM_OK) mc = curl_multi_perform(multi.get(), &running);
  }
  if (mc != CURLM_OK) result = CURLE_SEND_ERROR;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued))
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
  if (running > 0 && watch.Fd != CURL_SOCKET_BAD) shutdown(watch.Fd, SHUT_RDWR);
  curl_multi_remove_handle(multi.get(), h);
  return result;
}
struct TSlistCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The SMTP exchange; false with the reason logged.
bool Transfer(const std::string& url, const std::string& sender, const std::vector<TMailbox>& to,
              TUpload& upload, const std::atomic<bool>* cancel) {
  // libcurl's process set-up is not thread-safe when done implicitly by the first handle.
  std::unique_ptr<CURL, TCurlCleanup> curl(CurlGlobalInitOnce() ? curl_easy_init() : nullptr);
  if (!curl) {
    LogFailure("cannot create a libcurl handle");
    return false;
  }
  curl_slist* list = nullptr;
  for (const TMailbox& box : to) {
    curl_slist* next = curl_slist_append(list, ("<" + box.Address + ">").c_str());
    if (!next) {
      curl_slist_free_all(list);
      LogFailure("out of memory");
      return false;
    }
    list = next;
  }
  const std::unique_ptr<curl_slist, TSlistCleanup> rcpt(list);
  char error[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // straight to the smart host
  curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, ("<" + sender + ">").c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadUpload);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.Data.size()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A cancelled exchange must not wait for a name look-up still under way.
  curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
  TSocketWatch watch;
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &OnSocketOpen);
  curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &watch);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &OnSocketClose);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &watch);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = Perform(h, watch, cancel);
  if (rc != CURLE_OK) {
    long reply = 0;  // the smart host's last reply code, 0 when it never answered
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply);
    LogFailure(url.substr(0, url.rfind('/')) + ": " + curl_easy_strerror(rc) +
               (error[0] ? std::string(" (") + error + ")" : std::string()) +
               (reply ? ", last reply " + std::to_string(reply) : std::string()));
    return false;
  }
  return true;
}

bool SendChecked(const TGlobalConfig& global, const std::string& fromAddress,
                 const std::string& fromName, const std::string& recipients,
                 const std::string& subject, const std::string& plainText,
                 const std::string& htmlText, const std::atomic<bool>* cancel) {
  if (plainText.empty() && htmlText.empty()) {
    LogFailure("no text to send");
    return false;
  }
  const std::vector<TMailbox> to = ParseRecipients(recipients);
  if (to.empty()) {
    LogFailure("no recipient");
    return false;
  }
  const TMailbox from{fromName.empty() ? global.SmtpSysFromDisplay : fromName,
                      fromAddress.empty() ? global.SmtpSystemFrom : fromAddress};
  if (!IsUsableAddress(from.Address)) {
    LogFailure("unusable sender address \"" + from.Address + "\"");
    return false;
  }
  for (const TMailbox& box : to) {
    if (!IsUsableAddress(box.Address)) {
      LogFailure("unusable recipient address \"" + box.Address + "\"");
      return false;
    }
  }
  // The port is a 16-bit number; higher bits of the configured value are dropped.
  const int port = static_cast<int>(static_cast<uint32_t>(global.SmtpSmartHostPort) & 0xFFFF);
  const std::string url = SmtpUrl(Trim(global.SmtpSmartHost), port);
  if (url.empty() || port == 0) {
    LogFailure("unusable smart host \"" + global.SmtpSmartHost + "\" port " +
               std::to_string(global.SmtpSmartHostPort));
    return false;
  }
  TUpload upload{ComposeMessage(from, to, subject, plainText, htmlText)};
  return Transfer(url, from.Address, to, upload, cancel);
}

}  // namespace

bool SendSmtpMail(const TGlobalConfig& global, const std::string& fromAddress,
                  const std::string& fromName, const std::string& recipients,
                  const std::string& subject, const std::string& plainText,
                  const std::string& htmlText, const std::atomic<bool>* cancel) {
  try {
    return SendChecked(global, fromAddress, fromName, recipients, subject, plainText, htmlText,
                       cancel);
  } catch (const std::exception& e) {
    LogFailure(e.what());
  } catch (...) {
    LogFailure("unknown error");
  }
  return false;
}

}  // namespace zev
