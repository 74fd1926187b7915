// distParts: the pieces of other units the distributor's worker calls - the mail
// conversion, the cluster store, the integrated SMTP listener and the console.
// Each is a replaceable function, so the worker can run (and be tested) with
// stand-ins, and each piece plugs itself in where it is built.
//
// Threads: set before the service thread starts; called on the service thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/ElasticSearchDAL.h"

namespace zev {

struct TDistParts {
  // Converts one mail file into job files; returns the conversion result code.
  std::function<int(const std::string& mailFile)> ConvertAndSaveMessage;
  // Cluster store answers: texts that begin with "OK" or contain "ERROR:".
  std::function<std::string()> ClusterHealth;
  std::function<std::string()> CheckIndexes;
  std::function<bool()> ConfigIndexPresent;
  std::function<std::vector<std::string>()> ClusterNodes;
  // Stores the work document of one job file; true when stored, throws on errors.
  std::function<bool(const TMessageES&)> SaveWorkDocument;
  // Starts the integrated SMTP listener on port, bound to bindToIp when not empty;
  // throws std::exception with the reason when it cannot.
  std::function<void(uint16_t port, const std::string& bindToIp)> StartSmtpListener;
  std::function<void()> StopSmtpListener;
  // Creates and starts the console daemon with the distributor's settings and
  // hands it to the log; throws when it cannot. StopConsole destroys it.
  std::function<void()> StartConsole;
  std::function<void()> StopConsole;
};

// The process-wide parts; every member is set (to a stand-in until the real unit
// replaces it).
TDistParts& DistParts();

}  // namespace zev
