// ServiceIdentity: which daemon this process is. Set once by the program before
// anything else runs; the shared units ask it for the service name (event source,
// version and heartbeat value names) and the log tag. Any thread may read it.
#pragma once

#include <string>

namespace zev {

struct ServiceIdentity {
  std::string Name;  // "ZEVdist" or "ZEVsa"
  std::string Tag;   // "DIST" or "SA": log file prefix and line layout
  bool IsDistributor() const { return Tag == "DIST"; }
};

inline constexpr const char* kServiceVersion = "V 7.70";

const ServiceIdentity& CurrentService();
void SetCurrentService(ServiceIdentity identity);

}  // namespace zev
