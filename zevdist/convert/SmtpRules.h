// SmtpRules: the SMTP rules file and its four rule tables, which decide which
// senders are accepted, which mails count as spam and which recipients are dropped.
//
// The file lives in ConfigPath (name SMTPrulesFileName) and is read once at start-up
// when UseSpamFilter is set. It is outside input: every line is checked, a bad line
// is refused with its section's message and never stops the read.
//
// Threads: the distributor owns the tables; service thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zev {

struct TGlobalConfig;
struct TDistribConfig;

struct TAllowFromDomain {
  std::string Domain;
  std::string AllowedIps;  // IPv4 allow-list
};

struct TDenyFromDomain {
  std::string Domain;
};

struct TSpamFilterRule {
  int32_t RuleType = 0;
  std::string Pattern;
  int32_t Action = 0;
};

struct TFilterAddress {
  std::string Address;
};

struct TSmtpRules {
  std::vector<TAllowFromDomain> AllowFromDomain;
  std::vector<TDenyFromDomain> DenyFromDomain;
  std::vector<TSpamFilterRule> SpamFilterRules;
  std::vector<TFilterAddress> FilterAddresses;
};

// Reads the rules file (ConfigPath, SMTPrulesFileName) into rules when
// UseSpamFilter is set. True when the rules are not used or were read; false when
// the file is missing or unreadable.
bool ReadSmtpRules(const TGlobalConfig& global, const TDistribConfig& dist, TSmtpRules& rules);

// Parses the lines of a rules file (UTF-8, line ends removed) into rules, writing
// the log lines of refused entries. Exposed for tests.
void ParseSmtpRules(const std::vector<std::string>& lines, TSmtpRules& rules);

}  // namespace zev
