/*
 * Builds the process-wide distributor parts once, on the first call to DistParts, and gives every
 * member a default: conversion calls ConvertAndSaveMessage, the cluster parts report failure (an
 * error text, false, no nodes, or a throw), and the listener and console parts drive the global
 * server module and service console.
 */
#include "zevdist/service/distParts.h"

#include <stdexcept>

#include "common/ServiceConsole.h"
#include "common/zevGlobalConfig.h"
#include "zevdist/convert/MailConvert.h"
#include "zevdist/smtp/uServerModule.h"

namespace zev {
namespace {

// Contains "ERROR:", the marker cluster answers are searched for, so any check of health or
// indexes sees a failed cluster.
constexpr const char* kNoCluster = "ERROR: no cluster store in this build";

TDistParts Defaults() {
  TDistParts p;
  p.ConvertAndSaveMessage = ConvertAndSaveMessage;
  p.ClusterHealth = [] { return std::string(kNoCluster); };
  p.CheckIndexes = [] { return std::string(kNoCluster); };
  p.ConfigIndexPresent = [] { return false; };
  p.ClusterNodes = [] { return std::vector<std::string>{}; };
  p.SaveWorkDocument = [](const TMessageES&) -> bool {
    throw std::runtime_error("no cluster store in this build");
  };
  p.StartSmtpListener = [](uint16_t port, const std::string& bindToIp) {
    ServerModul().Activate(port, bindToIp);
  };
  p.StopSmtpListener = [] { ServerModul().Deactivate(); };
  // Reads GlobalConfig at each call, so the settings in force when the console starts apply.
  p.StartConsole = [] {
    const TGlobalConfig& c = GlobalConfig();
    ServiceConsole().Start(
        {"Zevlink Distribution Service", c.ZevDistPort, c.AllowedRemoteIPs, c.MaxRemLogLines});
  };
  p.StopConsole = [] { ServiceConsole().Stop(); };
  return p;
}

}  // namespace

TDistParts& DistParts() {
  // A function-local static is built once, on the first call, and C++ makes that first build
  // thread-safe; members assigned through the returned reference stay for the process.
  static TDistParts parts = Defaults();
  return parts;
}

}  // namespace zev
