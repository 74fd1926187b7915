// The checks between a decoded mail and its job files, run through the whole
// conversion: spam filter rules, sender checks, deny, allow and filter-address rules.
#include <gtest/gtest.h>

#include "../DistFixture.h"
#include "zevdist/convert/SmtpRules.h"
#include "zevdist/convert/MailConvert.h"

namespace zev {
namespace {

struct FilterCase {
  const char* Name = "";
  const char* Rules = "";                // rules file, "" for none
  std::vector<RegValue> Distrib = {};    // distributor settings
  std::string From = "anna@example.test";
  std::string XSender = "";              // "" for no x-sender header
  std::string RemoteIp = "10.0.3.4";
  std::vector<std::string> To = {"+4917@sms.gw.test"};
  std::string Body = "Win the lottery today";
  bool Html = false;
  int Result = 0;
};

class MailFilterTest : public test::DistFixture,
                       public ::testing::WithParamInterface<FilterCase> {
 protected:
  void SetUp() override {
    DistFixture::SetUp();
    UseRealConversion();
  }
  // Writes one x-receiver line per recipient, so an empty To leaves no recipient line and gives
  // code 3; x-sender is written only when it is set.
  std::string MailText(const FilterCase& c) {
    std::string m;
    for (const auto& to : c.To) m += "x-receiver: " + to + "\r\n";
    m += "x-remote-ip: " + c.RemoteIp + "\r\n";
    if (!c.XSender.empty()) m += "x-sender: " + c.XSender + "\r\n";
    m += "From: <" + c.From + ">\r\nSubject: s\r\nDelivered-To: desk@gw.test\r\n";
    m += std::string("Content-Type: text/") + (c.Html ? "html" : "plain") + "\r\n\r\n";
    return m + c.Body + "\r\n";
  }
};

TEST_P(MailFilterTest, ResultCode) {
  const FilterCase& c = GetParam();
  FReg->CreateKey(kDistribKey);
  for (const auto& v : c.Distrib) FReg->SetValue(kDistribKey, v);
  // An empty Rules string leaves the spam filter off and writes no file; otherwise the filter is
  // switched on and the text is written as rules.txt below c:\gw\config.
  if (*c.Rules) {
    FReg->SetValue(kDistribKey, RegValue::Dword("UseSpamFilter", 1));
    FReg->SetValue(kDistribKey, RegValue::String("SMTPrulesFileName", "rules.txt"));
    ASSERT_TRUE(test::WriteFile(NativePath("c:\\gw\\config\\rules.txt"), c.Rules));
  }
  Start();
  ASSERT_TRUE(test::WriteFile(NativePath("c:\\drop\\m.eml"), MailText(c)));
  EXPECT_EQ(ConvertNow("c:\\drop\\m.eml"), c.Result);
}

// Under the default setting, a sender in the recipient's domain, compared without case, gives code
// 11; with this value written as 0, the same sender passes with 0.
const RegValue kSameDomainOff = RegValue::Dword("SameDomainDisable", 0);

// As the cases show, a matching spam rule's action sets the code, whatever the rule's type: action
// 1 gives 7 and action 2 gives 8. Type 7 matches without case and type 8 with case. A first match
// with action 4 ends the check with 0, and action 0 is passed over. Deny entries match as domain
// suffixes without case. An allow entry refuses its own domain from other hosts with 13 and leaves
// other domains alone.
const FilterCase kCases[] = {
    {.Name = "body_rule_deletes", .Rules = "[SPAM-FILTER-RULES]\n7;LOTTERY;1;\n", .Result = 7},
    {.Name = "body_rule_moves", .Rules = "[SPAM-FILTER-RULES]\n8;lottery;2;\n", .Result = 8},
    {.Name = "case_sensitive_miss", .Rules = "[SPAM-FILTER-RULES]\n8;LOTTERY;1;\n", .Result = 0},
    {.Name = "first_rule_action_4_wins",
     .Rules = "[SPAM-FILTER-RULES]\n7;lottery;4;\n7;lottery;1;\n", .Result = 0},
    {.Name = "action_0_is_ignored",
     .Rules = "[SPAM-FILTER-RULES]\n7;lottery;0;\n7;today;2;\n", .Result = 8},
    {.Name = "header_rule", .Rules = "[SPAM-FILTER-RULES]\n1;SUBJECT=S;1;\n", .Result = 7},
    {.Name = "recipient_rule", .Rules = "[SPAM-FILTER-RULES]\n0;list +4917@SMS.gw.test;2;\n",
     .Result = 8},
    {.Name = "second_pass_sees_converted_html",
     .Rules = "[SPAM-FILTER-RULES]\n3;lottery today;1;\n", .Body = "<b>lottery</b> <i>today</i>",
     .Html = true, .Result = 0},
    {.Name = "second_pass_hits_text", .Rules = "[SPAM-FILTER-RULES]\n3;the LOTTERY;1;\n",
     .Result = 7},
    {.Name = "same_domain_any_case", .Rules = "", .From = "boss@SMS.GW.test", .Result = 11},
    {.Name = "same_domain_off", .Rules = "", .Distrib = {kSameDomainOff},
     .From = "boss@sms.gw.test", .Result = 0},
    {.Name = "invalid_from", .Rules = "", .Distrib = {RegValue::Dword("CheckValidMailFrom", 1)},
     .From = "not an address", .Result = 11},
    {.Name = "missing_x_sender", .Rules = "",
     .Distrib = {RegValue::Dword("CheckValidMailSender", 1)}, .Result = 12},
    {.Name = "denied_by_suffix", .Rules = "[DENY-FROM-DOMAIN]\nample.TEST;\n", .Result = 13},
    {.Name = "allowed_host", .Rules = "[ALLOW-FROM-DOMAIN]\nexample.test;10.0.*.*;\n",
     .Result = 0},
    {.Name = "refused_host", .Rules = "[ALLOW-FROM-DOMAIN]\nexample.test;10.0.*.*;\n",
     .RemoteIp = "192.168.1.1", .Result = 13},
    {.Name = "other_domain_unaffected", .Rules = "[ALLOW-FROM-DOMAIN]\nother.test;10.0.*.*;\n",
     .RemoteIp = "192.168.1.1", .Result = 0},
    {.Name = "no_recipient_line", .Rules = "", .To = {}, .Result = 3},
};

// Each Name becomes the test name, so it must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rules, MailFilterTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace zev
