// The SMTP rules file as the distributor reads it at start-up, followed by a deny
// rule of its own, then the rules applied to a mail. What must hold: every entry
// taken is complete (an allow entry has a valid address list), no line however bad
// stops the read, so the deny rule at the end always turns its sender away, and the
// filter passes name only rules that exist.
#include <memory>

#include "FuzzTargets.h"
#include "common/ksLib2.h"
#include "zevdist/convert/ConvertContext.h"
#include "zevdist/convert/MailFilter.h"
#include "zevdist/convert/SmtpRules.h"

namespace zev::fuzz {
namespace {

constexpr const char* kDeniedDomain = "denied.test";

struct TRulesScene {
  std::string Dir = ScratchSubdir("rules");
  std::shared_ptr<TGlobalConfig> Global = std::make_shared<TGlobalConfig>(*DefaultGlobalConfig());
  TDistribConfig Dist = DefaultDistribConfig();

  TRulesScene() {
    Global->ConfigPath = Dir;
    Dist.UseSpamFilter = true;
    Dist.SMTPrulesFileName = "SMTPrules.txt";
  }
};

TMailHandler DeniedMail() {
  TMailHandler mail;
  mail.sFrom = std::string("someone@") + kDeniedDomain;
  mail.sTo = {"a@gateway.test", "b@gateway.test"};
  mail.sRemoteIP = "192.0.2.7";
  mail.sHeader = {"Subject=Offer", "From=someone@denied.test"};
  mail.sUndecBody = "Buy now";
  return mail;
}

void CheckEntries(const TSmtpRules& rules) {
  for (const TAllowFromDomain& a : rules.AllowFromDomain)
    Expect(!a.Domain.empty() && !a.AllowedIps.empty() && IsValidAddressList(a.AllowedIps),
           "allow entry taken incomplete: " + a.Domain + ";" + a.AllowedIps);
  for (const TDenyFromDomain& d : rules.DenyFromDomain)
    Expect(!d.Domain.empty(), "deny entry without a domain");
  for (const TFilterAddress& f : rules.FilterAddresses)
    Expect(!f.Address.empty(), "filter entry without an address");
}

}  // namespace

void FuzzSmtpRules(std::string_view input) {
  static const TRulesScene scene;
  WriteBytes(scene.Dir + "/" + scene.Dist.SMTPrulesFileName,
             std::string(input) + "\r\n[DENY-FROM-DOMAIN]\r\n" + kDeniedDomain + ";\r\n");
  TSmtpRules rules;
  Expect(ReadSmtpRules(*scene.Global, scene.Dist, rules), "rules file not read");
  CheckEntries(rules);
  Expect(!rules.DenyFromDomain.empty() && rules.DenyFromDomain.back().Domain == kDeniedDomain,
         "the last deny rule was lost");

  TMailHandler mail = DeniedMail();
  for (const TFilterHit hit : {FirstFilterPass(rules, mail), SecondFilterPass(rules, "Buy now")})
    Expect(hit.Rule <= rules.SpamFilterRules.size() && (hit.Rule == 0) == (hit.Action == 0),
           "filter hit names no rule");
  int sequence = 10;
  const TConvertContext context{scene.Global, scene.Dist, rules, sequence, {}, "192.0.2.1"};
  bool valid = true;
  const TConvertResult result = CheckSenderRules(context, mail, valid);
  Expect(!valid && result == TConvertResult::Denied, "a sender of a denied domain got through");
}

}  // namespace zev::fuzz
