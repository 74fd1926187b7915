// ConvertContext: what one conversion reads and where it hands its results - the
// settings in force for this mail, the rule tables, the job sequence and the
// cluster store. The distributor owns all of them and builds a context per mail,
// so the conversion units reach nothing process-wide but the log.
//
// Threads: the service thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ElasticSearchDAL.h"
#include "common/zevGlobalConfig.h"
#include "platform/AtomicFile.h"
#include "zevdist/convert/SmtpRules.h"
#include "zevdist/service/DistribConfig.h"

namespace zev {

// A job file's work document and the file transaction that logs it.
struct TWorkDocument {
  TMessageES Doc;
  std::string Transaction;
};

struct TConvertContext {
  std::shared_ptr<const TGlobalConfig> Global;  // one reading for the whole mail
  const TDistribConfig& Dist;
  const TSmtpRules& Rules;
  // The job files' sequence number (10 to 98), kept by the distributor across mails.
  int& JobSequence;
  // Stores the work document of one job file; true when stored, throws on errors.
  std::function<bool(const TMessageES&)> SaveWorkDocument;
  // This host's address for the job files; looked up by the distributor once a
  // minute, not per mail (a lookup reads the resolver's files each time).
  std::string LocalIP;
  // When set, the job files are added to this batch, which the distributor commits
  // for several mails at once; when null, each is committed as it is written.
  TAtomicBatch* JobBatch = nullptr;
  // With a batch and the cluster store on, the work documents wait here, one per
  // job file in order, to be stored once their job files are handed over: a
  // document never names a job that did not go out.
  std::vector<TWorkDocument>* Documents = nullptr;
  // Where the mail file is on this machine, when the caller has found it already;
  // "" maps the configured name.
  std::string MailNative = {};
};

}  // namespace zev
