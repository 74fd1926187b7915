/*
 * Reads the distributor's settings by walking one table of names, members and defaults, the same
 * table that DistribConfigFacts describes. The defaults come from this table, not from the
 * struct's initializers. DefaultDistribConfig reads the table once without a registry and keeps
 * the result.
 */
#include <vector>

#include "common/ConfigTable.h"
#include "zevdist/service/DistribConfig.h"

namespace zev {
namespace {

using C = TDistribConfig;
using F = ConfigField<C>;

// In reading order.
const std::vector<F>& DistribFields() {
  // A value missing from the key takes the default given here. For example, maxBodyTextSize reads
  // as 12000 and SameDomainDisable as true, although the struct starts them at 0 and false.
  static const std::vector<F> table = {
      BoolField("IgnoreBCC", &C::IgnoreBCC, false),
      BoolField("GetRemoteIP", &C::GetRemoteIP, false),
      BoolField("CheckValidMailFrom", &C::CheckValidMailFrom, false),
      BoolField("CheckValidMailSender", &C::CheckValidMailSender, false),
      BoolField("UseSpamFilter", &C::UseSpamFilter, false),
      TextField("SMTPrulesFileName", &C::SMTPrulesFileName, ""),
      IntField("maxBodyTextSize", &C::maxBodyTextSize, 12000),
      TextField("BindToIp", &C::BindToIp, ""),
      BoolField("UseXsenderAsFrom", &C::UseXsenderAsFrom, false),
      TextField("PriorityDomainPrefix", &C::PriorityDomainPrefix, ""),
      BoolField("AllowUserPriority", &C::AllowUserPriority, false),
      IntField("RecListSplitSize", &C::RecListSplitSize, 5),
      BoolField("SaveMessageToApiDir", &C::SaveMessageToApiDir, false),
      IntField("ReceivedLine", &C::ReceivedLine, 1),
      TextField("BlockedAttachemExt", &C::BlockedAttachemExt,
                ".P7S;.EXE;.COM;.BAT;.ZIP;.RAR;.VBS;.7Z;.JAR;.TAR;.VBS;.JS"),
      BoolField("SameDomainDisable", &C::SameDomainDisable, true),
  };
  return table;
}

}  // namespace

bool ReadDistribConfig(Registry* reg, TDistribConfig& record, std::string* error) {
  if (reg) reg->CreateKey(kDistribKey);  // result not examined: a missing key reads as empty
  return ReadConfigTable<C>(reg, kDistribKey, DistribFields(), record, error);
}

std::vector<TConfigFieldFacts> DistribConfigFacts() {
  return DescribeConfigTable<C>(DistribFields());
}

const TDistribConfig& DefaultDistribConfig() {
  // Read once: every decoded mail's handler starts from it.
  static const TDistribConfig defaults = [] {
    TDistribConfig record;
    // Without a registry every field takes its table default. The result is not examined.
    ReadDistribConfig(nullptr, record);
    return record;
  }();
  return defaults;
}

}  // namespace zev
