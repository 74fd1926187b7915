// DistribConfig: the distributor's own settings, read from the ZEVdistrib key with
// the same table walk as the global configuration (ConfigTable).
//
// Threads: the distributor owns the record and reads it on the service thread.
// Failure: a read that stops at a value leaves the record as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zev {

class Registry;

inline constexpr const char* kDistribKey = "SOFTWARE\\ZU-Dudazida\\ZEVdistrib";

// The distributor's own settings, named like their registry values.
struct TDistribConfig {
  bool CheckValidMailFrom = false;
  bool CheckValidMailSender = false;
  bool UseSpamFilter = false;
  std::string SMTPrulesFileName;
  int32_t maxBodyTextSize = 0;
  bool IgnoreBCC = false;
  bool GetRemoteIP = false;
  std::string BindToIp;
  bool UseXsenderAsFrom = false;
  std::string PriorityDomainPrefix;
  bool AllowUserPriority = false;
  int32_t RecListSplitSize = 0;
  bool SaveMessageToApiDir = false;
  int32_t ReceivedLine = 0;
  std::string BlockedAttachemExt;
  bool SameDomainDisable = false;
};

// Reads HKLM\SOFTWARE\ZU-Dudazida\ZEVdistrib (creating the key) into record, whole
// or not at all. True when every value was read; false when a value of an
// unfitting type stopped the read: record then keeps all its earlier contents and
// *error names the value and the key.
bool ReadDistribConfig(Registry* reg, TDistribConfig& record, std::string* error = nullptr);
// The record an empty key reads as: every value at its default.
const TDistribConfig& DefaultDistribConfig();

struct TConfigFieldFacts;
// The table ReadDistribConfig walks, as names, types and defaults.
std::vector<TConfigFieldFacts> DistribConfigFacts();

}  // namespace zev
