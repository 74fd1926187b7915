// ApiKeepWarm: the attendant's probes of the gateway's REST APIs every 300 s - the
// database API's and the communication service's health resources - so that they
// stay loaded, with a log line for each answer (clipped) and one for the verdict. A
// healthy answer holds "1;true;" in any case. The probes decide nothing else.
//
// Threads: the service thread only; each probe blocks for at most HttpGet's
// time-outs (a second). Failure: a probe that fails counts as "no connection", an
// answer over 64 KiB as too large, and is logged; nothing raises.
#pragma once

#include <string>

#include "common/zevGlobalConfig.h"
#include "zevsa/SaCONFIG.h"

namespace zev {

class TApiKeepWarm {
 public:
  // One round of probes: the database API when UseDbRestApi, the communication
  // service's HTTP interface when its SmsProtocolType is the HTTP REST protocol.
  void ApiKeepWarm(const TGlobalConfig& global, const TComServiceConfig& comService);
  // Start-up: the database API counts as not announced yet.
  void Reset() { FDatabaseApiAnnounced = false; }

 private:
  void ProbeDatabaseApi(const std::string& baseUrl);
  void ProbeHttpRestApi(const std::string& hostPort);

  // The database API's return to health is announced once per run; its outages
  // are logged each time.
  bool FDatabaseApiAnnounced = false;
};

}  // namespace zev
