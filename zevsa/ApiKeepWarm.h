// ApiKeepWarm: the attendant's probes of the gateway's REST APIs every 300 s - the
// database API's and the communication service's health resources - so that they
// stay loaded, with a log line for each answer.
//
// Threads: the service thread only. Failure: a probe that fails is logged; nothing
// raises.
#pragma once

#include "common/zevGlobalConfig.h"
#include "zevsa/SaCONFIG.h"

namespace zev {

class TApiKeepWarm {
 public:
  // One round of probes.
  void ApiKeepWarm(const TGlobalConfig& global, const TComServiceConfig& comService);
  // Start-up: the database API counts as not announced yet.
  void Reset() { FDatabaseApiAnnounced = false; }

 private:
  bool FDatabaseApiAnnounced = false;  // found healthy once in this run
};

}  // namespace zev
