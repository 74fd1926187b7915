// The header-based steps of the decoder: the sender with its fallbacks, the
// addressing fields and routing flags, and the address of the submitting host.
#include <gmime/gmime.h>

#include <algorithm>
#include <chrono>

#include "common/ServiceLog.h"
#include "common/ksLib2.h"
#include "platform/Clock.h"
#include "zevdist/decoder/zevMIMECharset.h"
#include "zevdist/decoder/zevMIMEWork.h"

namespace zev {
namespace {

constexpr auto npos = std::string::npos;

// The first mailbox of a list: its address or its display name.
std::string FirstMailbox(InternetAddressList* list, bool wantName) {
  if (!list || internet_address_list_length(list) == 0) return {};
  InternetAddress* first = internet_address_list_get_address(list, 0);
  if (wantName) {
    const char* name = internet_address_get_name(first);
    return name ? ValidUtf8(name) : std::string();
  }
  // A group entry has no single address, so asking for a group's address gives ""; asking for the
  // name still returns the group's name.
  if (!INTERNET_ADDRESS_IS_MAILBOX(first)) return {};
  const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(first));
  return addr ? ValidUtf8(addr) : std::string();
}

std::string RenderList(InternetAddressList* list) {
  if (!list || internet_address_list_length(list) == 0) return {};
  // FALSE asks for unencoded output, so display names stay readable text rather than encoded
  // words.
  char* text = internet_address_list_to_string(list, nullptr, FALSE);
  std::string out = text ? ValidUtf8(text) : std::string();
  g_free(text);
  return out;
}

std::string ReceiptRecipient(GMimeMessage* message) {
  const std::string value = HeaderValue(GMIME_OBJECT(message), "Disposition-Notification-To");
  if (value.empty()) return {};
  // The header value is reparsed as an address list so the first mailbox's address can be taken;
  // the list is released afterwards.
  InternetAddressList* list = internet_address_list_parse(nullptr, value.c_str());
  std::string addr = FirstMailbox(list, false);
  if (list) g_object_unref(list);
  return addr;
}

// The mail's Date; the moment of decoding when it has none GMime can read or one
// outside the years 1900 to 2200 (the clock's range ends in 2262).
TimePoint MailDate(GMimeMessage* message) {
  constexpr int64_t kYear1900 = -2208988800, kYear2200 = 7258118400;
  GDateTime* date = g_mime_message_get_date(message);
  // Seconds since the Unix epoch; the date's microseconds are added back below so no precision is
  // lost.
  const int64_t unix = date ? g_date_time_to_unix(date) : 0;
  if (!date || unix < kYear1900 || unix > kYear2200) return Now();
  using namespace std::chrono;
  return TimePoint(duration_cast<TimePoint::duration>(
      seconds(unix) + microseconds(g_date_time_get_microsecond(date))));
}

// "Name <addr>" gives addr; "addr (comment)" gives addr on the second attempt;
// then Return-Path and the envelope's x-sender are tried as they stand.
void ExtractFrom(GMimeObject* object, TMailHandler& mail, const TDecodeWork& work) {
  const std::string from = HeaderValue(object, "From");
  mail.sFrom = from;
  const size_t lt = from.find('<'), gt = from.find('>');
  if (lt != npos && gt != npos && lt < gt) mail.sFrom = from.substr(lt + 1, gt - lt - 1);
  if (!IsValidMailAddress(mail.sFrom)) {
    std::string alternate = from;
    const size_t open = from.find('('), close = from.rfind(')');
    if (open != npos && close != npos && open < close) alternate.erase(open, close - open + 1);
    mail.sFrom = Trim(alternate);
    WriteLog("Detect non standard from address, alternate () extration: " + mail.sFrom);
  }
  if (IsValidMailAddress(mail.sFrom)) return;
  mail.sFrom = HeaderValue(object, "Return-Path");
  WriteLog("Invalid, From extraction, fall back to Return-Path address: " + mail.sFrom);
  if (IsValidMailAddress(mail.sFrom)) return;
  // The envelope sender is taken as it stands; no further check follows.
  mail.sFrom = work.Envelope.Sender;
  WriteLog("Invalid Return-Path, fall back to x-sender: " + mail.sFrom);
}

bool AnyRecipientHas(const std::vector<std::string>& to, const std::string& part) {
  return std::any_of(to.begin(), to.end(),
                     [&](const std::string& r) { return LowerAscii(r).find(part) != npos; });
}

// The configured prefixes are compared as stored against lower-cased recipients.
void DecodeFlags(GMimeObject* object, TMailHandler& mail, TDecodeWork& work) {
  work.Debug("Decode priority");
  const std::string& prefix = work.Dist.PriorityDomainPrefix;
  // highPrioDom is only ever set here, never cleared.
  if (!prefix.empty() && AnyRecipientHas(mail.sTo, "@" + prefix)) mail.highPrioDom = true;
  const std::string& reply = work.Cfg->DomainSelectReply;
  if (!reply.empty()) {
    // SmsReFlag is assigned only when DomainSelectReply is configured; otherwise its earlier value
    // stays.
    mail.SmsReFlag = AnyRecipientHas(mail.sTo, "@" + reply);
    WriteLog(std::string("Detect smsreply domain: ") + BoolText(mail.SmsReFlag));
  }
  if (work.Cfg->EnableAPI) {
    mail.ApiFlag = std::any_of(mail.sTo.begin(), mail.sTo.end(), [&](const std::string& r) {
      return MailDomainInList(r, work.Cfg->ApiDomParts);
    });
    WriteLog(std::string("Detect api domain: ") + BoolText(mail.ApiFlag));
  }
  // Only an X-Priority of exactly "1" after trimming counts; X-MSMail-Priority is compared
  // ignoring case.
  mail.highPrioFlag = HeaderValue(object, "x-priority") == "1" ||
                      LowerAscii(HeaderValue(object, "x-msmail-priority")) == "high";
}

// "[address]" in an ordinary Received line; "---_address_ " in the special format.
std::string AddressFromReceived(const std::string& line, const TDecodeWork& work) {
  const size_t marker = line.find("---_");
  if (marker == npos) {
    const size_t open = line.find('['), close = line.find(']');
    if (open != npos && close != npos && open < close)
      return line.substr(open + 1, close - open - 1);
    return {};
  }
  work.Debug("Detect special format ---_");
  const size_t end = line.find("_ ");
  if (end == npos || end < marker + 4) return {};
  return line.substr(marker + 4, end - marker - 4);
}

}  // namespace

void DecodeSender(GMimeMessage* message, TMailHandler& mail, TDecodeWork& work) {
  // Any std::exception from the text-based extraction falls back to the first address GMime parsed
  // from From.
  try {
    ExtractFrom(GMIME_OBJECT(message), mail, work);
  } catch (const std::exception&) {
    mail.sFrom = FirstMailbox(g_mime_message_get_from(message), false);
    WriteLog("Exception, standard library mode: " + mail.sFrom);
  }
  // The display name always comes from GMime's parsed From, whatever route set sFrom.
  mail.sFromDisplay = FirstMailbox(g_mime_message_get_from(message), true);
  work.Debug("Decoded sFrom: " + mail.sFrom);
  mail.TimeRec = MailDate(message);
  mail.sTimeRec = LogStamp(mail.TimeRec);
}

void DecodeAddressing(GMimeMessage* message, TMailHandler& mail, TDecodeWork& work) {
  GMimeObject* object = GMIME_OBJECT(message);
  work.Debug("Decode sender, reply, ReceiptRecipient");
  mail.sMailSender = work.Envelope.Sender;
  mail.sReplyTo = RenderList(g_mime_message_get_reply_to(message));
  mail.sRRecipient = ReceiptRecipient(message);
  work.Debug("Decode x-receiver");
  // sTo is filled before DecodeFlags because the domain flags are computed from it.
  mail.sTo = work.Envelope.Receivers;
  DecodeFlags(object, mail, work);
  work.Debug("Decode delivered-to");
  // Field names are looked up ignoring case, which covers "delivered-to" as well.
  mail.sDeliveredTo = HeaderValue(object, "Delivered-To");
  mail.sMsgId = HeaderValue(object, "Message-ID");
  // Removes every angle bracket, not just an enclosing pair.
  std::erase_if(mail.sMsgId, [](char c) { return c == '<' || c == '>'; });
  WriteLog("MessageId: " + mail.sMsgId);
}

void DecodeRemoteIP(GMimeMessage* message, TMailHandler& mail, TDecodeWork& work) {
  work.Debug("Decode Remote IP from Message");
  work.Debug("Try decode x-remote-ip");
  // The envelope's x-remote-ip wins; Received lines are read only when it is empty and GetRemoteIP
  // is on.
  mail.sRemoteIP = work.Envelope.RemoteIP;
  if (mail.sRemoteIP.empty() && work.Dist.GetRemoteIP) {
    work.Debug("Try decode header: received at line: 0");
    int count = 0;
    for (const std::string& raw : RawHeaderLines(message)) {
      const std::string line = LowerAscii(raw);
      // Only physical lines starting with "received" count, so continuation lines, which begin
      // with whitespace, do not. count is bumped only for matching lines, which makes ReceivedLine
      // 1-based: 2 picks the second Received field. Only that field's first line is searched.
      if (line.compare(0, 8, "received") != 0 || ++count != work.Dist.ReceivedLine) continue;
      work.Debug("Decode receivced: Line: " + std::to_string(count));
      mail.sRemoteIP = AddressFromReceived(line, work);
      break;
    }
  }
  // When nothing is found, the loopback address is stored, so sRemoteIP is never left empty.
  if (!mail.sRemoteIP.empty())
    WriteLog("Extracted remote IP: " + mail.sRemoteIP);
  else
    mail.sRemoteIP = "127.0.0.1";
}

}  // namespace zev
