/*
 * Decides whether a decoded mail may become job files. The spam filter rules run twice through
 * RunPass, which stops at the first matching rule with a positive action: FirstFilterPass tests
 * the recipients, the joined header lines and the undecoded body, and SecondFilterPass tests the
 * prepared body. CheckSenderRules runs the same-domain, address, deny and allow checks in turn.
 * Each check can clear valid and overwrite the result, and the recipient filter runs last.
 */
#include "zevdist/convert/MailFilter.h"

#include <algorithm>
#include <cctype>

#include "common/ServiceLog.h"
#include "common/ksLib2.h"
#include "zevdist/convert/ConvertContext.h"
#include "platform/Utf16.h"

namespace zev {
namespace {

std::string HeaderText(const TMailHandler& mail) {
  std::string text;
  // Header lines are joined with CRLF, with no line end after the last.
  for (size_t i = 0; i < mail.sHeader.size(); ++i) {
    if (i) text += "\r\n";
    text += mail.sHeader[i];
  }
  return text;
}

bool FirstPassMatch(const TSpamFilterRule& r, const TMailHandler& mail, const std::string& header) {
  // Types 1 and 5 share one test, as do 2 and 6; types 3, 4 and unknown ones never match in this
  // pass.
  switch (r.RuleType) {
    case 0:
      return std::any_of(mail.sTo.begin(), mail.sTo.end(),
                         [&](const std::string& to) { return HasTextCI(r.Pattern, to); });
    case 1:
    case 5:
      return HasTextCI(header, r.Pattern);
    case 2:
    case 6:
      return HasStr(header, r.Pattern);
    case 7:
      // Types 7 and 8 look at the undecoded body, not at the prepared text the second pass sees.
      return HasTextCI(mail.sUndecBody, r.Pattern);
    case 8:
      return HasStr(mail.sUndecBody, r.Pattern);
    default:
      return false;
  }
}

bool SecondPassMatch(const TSpamFilterRule& r, const std::string& body) {
  if (r.RuleType == 3) return HasTextCI(body, r.Pattern);
  if (r.RuleType == 4) return HasStr(body, r.Pattern);
  return false;
}

// Rules in file order; a matching rule with a positive action ends the pass, one
// with action 0 or below is ignored.
template <class Match>
TFilterHit RunPass(const std::vector<TSpamFilterRule>& rules, Match match) {
  for (size_t i = 0; i < rules.size(); ++i) {
    // A matching rule with action 0 or below is passed over and later rules are still tried. The
    // number is 1-based: a hit on the third rule with action 2 gives {2, 3}. A positive action
    // above 4 also ends the pass, and the callers then ignore it.
    if (match(rules[i]) && rules[i].Action > 0) return {rules[i].Action, i + 1};
  }
  return {};
}

void SameDomainCheck(const TMailHandler& mail, const std::string& sender, const char* text,
                     bool& valid, TConvertResult& result) {
  // Domains are compared after LowerAscii, so ASCII case never matters; each recipient in the
  // sender's domain logs a line, and one is enough to refuse the mail.
  const std::string d = LowerAscii(MailDomain(sender));
  if (d.empty()) return;  // no sender domain: nothing to be the same as
  for (const auto& to : mail.sTo) {
    if (LowerAscii(MailDomain(to)) != d) continue;
    WriteLog(std::string(text) + d + " Ignore this mail");
    valid = false;
    result = TConvertResult::InvalidFrom;
  }
}

void DenyAndAllowRules(const TSmtpRules& rules, const TMailHandler& mail, bool& valid,
                       TConvertResult& result) {
  if (!rules.DenyFromDomain.empty()) {
    // Every matching deny rule is logged with its 0-based index.
    for (size_t i = 0; i < rules.DenyFromDomain.size(); ++i) {
      if (!EndsWithCI(mail.sFrom, rules.DenyFromDomain[i].Domain)) continue;
      valid = false;
      result = TConvertResult::Denied;
      WriteLog("From is denied by rule#: " + std::to_string(i));
    }
    // This line is also left out when an earlier check already made the mail invalid.
    if (valid) WriteDebugLog("DENY-FROM-DOMAIN is active - nothing hit)");
  }
  // Allow rules run only for a mail that is still valid.
  if (rules.AllowFromDomain.empty() || !valid) return;
  const auto matches = [&](const TAllowFromDomain& a) { return EndsWithCI(mail.sFrom, a.Domain); };
  // A sender that no allow entry matches passes untouched; the allow list restricts only the
  // addresses it names.
  if (std::none_of(rules.AllowFromDomain.begin(), rules.AllowFromDomain.end(), matches)) return;
  WriteLog("Mail from address/domain detected. Check now for valid ip rule");
  // A matching sender is refused unless one of its matching entries lists the remote IP. The
  // result stays Denied even when valid is set back, so valid decides whether the mail goes on.
  valid = false;
  result = TConvertResult::Denied;
  for (const auto& a : rules.AllowFromDomain) {
    if (!matches(a)) continue;
    WriteDebugLog("Rule search: " + a.Domain);
    WriteDebugLog(" Rule IP    : " + a.AllowedIps);
    if (IsAddressAllowed(mail.sRemoteIP, a.AllowedIps)) {
      WriteLog("From address is acceped by rule!");
      valid = true;
    }
  }
  if (!valid)
    WriteLog("This message from or domain address AND IP is not allowed! (Active ALLOW-FROM-DOMAIN)");
}

void FilterAddresses(const TSmtpRules& rules, TMailHandler& mail) {
  for (auto& to : mail.sTo) {
    for (const auto& f : rules.FilterAddresses) {
      // A filtered recipient is overwritten with a marker instead of being erased, so sTo keeps
      // its size; later rules then test the marker.
      if (!HasTextCI(to, f.Address)) continue;
      WriteLog("Destination: " + to + " removed by FILTER-ADDRESS RULE");
      to = "REMOVED-BY-FILTER";
    }
  }
}

}  // namespace

TFilterHit FirstFilterPass(const TSmtpRules& rules, const TMailHandler& mail) {
  const std::string header = HeaderText(mail);
  // Sizes are logged in UTF-16 units.
  WriteLog("Mail header size: " + std::to_string(Utf16Length(header)) +
           " mail body size: " + std::to_string(Utf16Length(mail.sUndecBody)));
  return RunPass(rules.SpamFilterRules,
                 [&](const TSpamFilterRule& r) { return FirstPassMatch(r, mail, header); });
}

TFilterHit SecondFilterPass(const TSmtpRules& rules, const std::string& preparedBody) {
  return RunPass(rules.SpamFilterRules,
                 [&](const TSpamFilterRule& r) { return SecondPassMatch(r, preparedBody); });
}

TConvertResult ActionResult(int32_t action) {
  switch (action) {
    case 1:
      return TConvertResult::SpamDelete;
    case 2:
      return TConvertResult::SpamMove;
    case 3:
      return TConvertResult::SetSender;
    case 4:
      return TConvertResult::LogOnly;
    default:
      return TConvertResult::Ok;
  }
}

TConvertResult CheckSenderRules(const TConvertContext& cx, TMailHandler& mail, bool& valid) {
  // Checks go on after a failure, and each failing one overwrites result: a mail failing both the
  // From check and a deny rule ends as Denied.
  TConvertResult result = TConvertResult::Ok;
  const TDistribConfig& dc = cx.Dist;
  // When SameDomainDisable is set, both From and the sender address are tested.
  if (dc.SameDomainDisable) {
    SameDomainCheck(mail, mail.sFrom, "Invalid from domain detected: ", valid, result);
    SameDomainCheck(mail, mail.sMailSender, "Invalid x-sender domain detected: ", valid, result);
  }
  if (dc.CheckValidMailFrom && !IsValidMailAddress(mail.sFrom)) {
    valid = false;
    result = TConvertResult::InvalidFrom;
    WriteLog("Invalid mail from address: " + mail.sFrom);
  }
  if (dc.CheckValidMailSender && !IsValidMailAddress(mail.sMailSender)) {
    valid = false;
    result = TConvertResult::InvalidSender;
    WriteLog("Invalid mail sender: " + mail.sMailSender);
  }
  DenyAndAllowRules(cx.Rules, mail, valid, result);
  // Recipients are filtered even when the mail has already been refused.
  FilterAddresses(cx.Rules, mail);
  return result;
}

}  // namespace zev
