/*
 * Reads the SMTP rules file into the four TSmtpRules tables. ReadSmtpRules checks UseSpamFilter
 * and the file, ReadRuleLines loads it as UTF-8 lines, and ParseSmtpRules walks them, keeping the
 * current section and handing each data line to that section's parser. Fields are ';'-terminated
 * and cut out by Field, and numbers go through ToInt. A refused line is logged and skipped, and an
 * exception on one line is logged with its 1-based number without stopping the rest.
 */
#include "zevdist/convert/SmtpRules.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/ServiceLog.h"
#include "common/ksLib2.h"
#include "common/zevGlobalConfig.h"
#include "zevdist/service/DistribConfig.h"
#include "platform/AnsiCodePage.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

enum class Section { None, AllowFrom, DenyFrom, SpamRules, FilterAddresses };

// Header lines must equal these texts exactly after trimming; case is not folded.
constexpr struct {
  const char* Header;
  Section Value;
} kHeaders[] = {
    {"[ALLOW-FROM-DOMAIN]", Section::AllowFrom},
    {"[DENY-FROM-DOMAIN]", Section::DenyFrom},
    {"[SPAM-FILTER-RULES]", Section::SpamRules},
    {"[FILTER-ADDRESSES]", Section::FilterAddresses},
};

// Field n (from 0) of a ";"-terminated line, trimmed; empty when its ";" is missing.
std::string Field(const std::string& line, int n) {
  // Each field needs its own closing ';': for "a; b ;c" field 1 is "b" but field 2 is "", since no
  // ';' follows c.
  size_t start = 0;
  for (int i = 0; i < n; ++i) {
    const size_t semi = line.find(';', start);
    if (semi == std::string::npos) return "";
    start = semi + 1;
  }
  const size_t end = line.find(';', start);
  return end == std::string::npos ? "" : Trim(line.substr(start, end - start));
}

// Signed decimal; nullopt for anything else, also for a value beyond 32 bits.
std::optional<int32_t> ToInt(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // strtoll would skip leading blanks, so the first character must be a digit or a sign. Trailing
  // characters, ERANGE or a value outside 32 bits give nullopt, for example "12x" or "3000000000".
  if (*end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX ||
      !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+'))
    return std::nullopt;
  return static_cast<int32_t>(v);
}

void ParseAllowFrom(const std::string& line, TSmtpRules& rules) {
  TAllowFromDomain entry{Field(line, 0), Field(line, 1)};
  // A list the address check refuses is cleared, which makes the next test drop the entry; for "*"
  // only the first message is left out.
  if (!IsValidAddressList(entry.AllowedIps)) {
    if (entry.AllowedIps != "*")
      WriteLog("Error in section ALLOW-FROM-DOMAIN Invalid ip restriction value: " +
               entry.AllowedIps + " no restriction applied to this domain: " + entry.Domain);
    entry.AllowedIps.clear();
  }
  if (entry.Domain.empty() || entry.AllowedIps.empty())
    return WriteLog("Error in section ALLOW-FROM-DOMAIN Error line: " + line);
  rules.AllowFromDomain.push_back(std::move(entry));
}

void ParseSpamRule(const std::string& line, TSmtpRules& rules) {
  // Field 0 is the type, field 1 the pattern and field 2 the action; type and action are not
  // range-checked, and the pattern may be empty.
  const auto type = ToInt(Field(line, 0));
  const auto action = ToInt(Field(line, 2));
  if (!type || !action) return WriteLog("Error in section SPAM-FILTER-RULES Error line: " + line);
  rules.SpamFilterRules.push_back({*type, Field(line, 1), *action});
}

void ParseDataLine(Section section, const std::string& line, TSmtpRules& rules) {
  switch (section) {
    case Section::AllowFrom:
      return ParseAllowFrom(line, rules);
    case Section::DenyFrom:
      // DENY and FILTER lines use only field 0, which must end with ';'.
      if (Field(line, 0).empty())
        return WriteLog("Error in section DENY-FROM-DOMAIN Error line: " + line);
      rules.DenyFromDomain.push_back({Field(line, 0)});
      return;
    case Section::SpamRules:
      return ParseSpamRule(line, rules);
    case Section::FilterAddresses:
      if (Field(line, 0).empty())
        return WriteLog("Error in section FILTER-ADDRESSES Error line: " + line);
      rules.FilterAddresses.push_back({Field(line, 0)});
      return;
    // Lines before the first known header are ignored without a message.
    case Section::None:
      return;
  }
}

// The file's lines as UTF-8: a UTF-8 byte-order mark says UTF-8, otherwise the
// ANSI code page. Throws when the file cannot be read.
std::vector<std::string> ReadRuleLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  std::string bytes = ss.str();
  // Only a leading UTF-8 byte-order mark selects UTF-8, and it is removed before the lines are
  // split.
  const bool utf8 = bytes.rfind("\xEF\xBB\xBF", 0) == 0;
  if (utf8) bytes.erase(0, 3);
  std::vector<std::string> lines;
  std::istringstream text(bytes);
  std::string line;
  while (std::getline(text, line)) lines.push_back(utf8 ? line : AnsiToUtf8(line));
  return lines;
}

}  // namespace

void ParseSmtpRules(const std::vector<std::string>& lines, TSmtpRules& rules) {
  // Earlier tables are dropped, so the rules reflect only these lines.
  rules = {};
  Section section = Section::None;
  for (size_t i = 0; i < lines.size(); ++i) {
    try {
      const std::string line = Trim(lines[i]);
      // Lines starting with '!' are comments.
      if (line.empty() || line[0] == '!') continue;
      for (const auto& h : kHeaders)
        if (line == h.Header) section = h.Value;
      WriteDebugLog("Processing line: " + line);
      // A bracketed line is never data; an unknown header leaves the section as it was, so the
      // lines under it go to the previous section.
      if (line[0] == '[') continue;
      ParseDataLine(section, line, rules);
    } catch (const std::exception&) {
      WriteLog("Read SMTP rules error line#" + std::to_string(i + 1));
    }
  }
}

bool ReadSmtpRules(const TGlobalConfig& global, const TDistribConfig& dist, TSmtpRules& rules) {
  if (!dist.UseSpamFilter) {
    WriteLog("SMTPrule file not used");
    return true;
  }
  const std::string configured =
      global.ConfigPath + "\\" + dist.SMTPrulesFileName;
  const std::string path = NativePath(configured);
  std::error_code ec;
  // The error_code form keeps a failing check from throwing; any failure counts as a missing file.
  if (!std::filesystem::is_regular_file(path, ec)) {
    WriteLog("SMTPrule file not exists: " + configured);
    return false;
  }
  try {
    // ReadRuleLines runs before ParseSmtpRules, so a read failure leaves the earlier tables
    // unchanged.
    ParseSmtpRules(ReadRuleLines(path), rules);
    return true;
  } catch (const std::exception&) {
    WriteLog("SMTPrule file read error");
    return false;
  }
}

}  // namespace zev
