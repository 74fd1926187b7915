// SetAside: a mail the distributor does not convert goes to the error or the spam
// folder, and a note of why goes beside it (common/SetAsideReason.h) for the
// operator's queue tool: when, the session transaction its trace lines carry, its
// name in the drop directory, the conversion's result and the text logged for it.
//
// Threads: the service thread. Failure: a mail that cannot be moved stays where it
// is (false); a reason that cannot be written is logged and the mail stays set
// aside without one.
#pragma once

#include <string>

#include "zevdist/convert/MailFilter.h"
#include "zevdist/service/Distributor.h"

namespace zev {

// Moves the mail into the configured folder (MoveFileReplacing, which syncs the
// folder) and then writes its reason: the text of the conversion's result.
bool SetAside(const TDistributor::TMailFile& f, const std::string& configuredDir,
              TConvertResult result, const std::string& transaction);
// The same for a mail set aside unconverted, with the text logged for it.
bool SetAside(const TDistributor::TMailFile& f, const std::string& configuredDir,
              const std::string& reason, const std::string& transaction);

// The reason of a conversion result: the line the worker logs for it, and what
// the result means.
std::string SetAsideText(TConvertResult result);

}  // namespace zev
