// Moving a mail aside, and the reason written beside it.
#include "zevdist/service/SetAside.h"

#include "common/ServiceLog.h"
#include "common/SetAsideReason.h"
#include "common/ksLib2.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

bool MoveAside(const TDistributor::TMailFile& f, const std::string& configuredDir, int result,
               const std::string& reason, const std::string& transaction) {
  const std::string target = NativePath(configuredDir) + "/" + f.Name;
  if (!MoveFileReplacing(f.NativeName, target)) return false;
  // Only now, with the mail on disk in its new folder: a crash before this line
  // leaves a mail without a reason, never a reason without its mail.
  const TSetAsideReason why{DateTimeToXsText(Now()), transaction, f.FullName, result, reason};
  if (Status s = WriteSetAsideReason(target, why); !s)
    WriteLog("Set-aside reason not written: " + s.message());
  return true;
}

}  // namespace

// "Role" for "Rule" is the trace's own spelling, which operators grep for; kept here
// so the reason reads like the trace line.
std::string SetAsideText(TConvertResult result) {
  switch (result) {
    case TConvertResult::Error:
      return "File Convert Error: not decoded, not converted, or its job files not written";
    case TConvertResult::SpamMove:
      return "Filter Role Based Move File To SPAM: a spam filter rule with action 2 matched";
    case TConvertResult::Denied:
      return "Filter Role Based Move File To SPAM: the sender is denied, or not allowed "
             "from the submitting host";
    case TConvertResult::InvalidFrom:
      return "File NonValidFrom or NonValidSender detected: the sender's domain is a "
             "recipient's, or the From address is not valid";
    case TConvertResult::InvalidSender:
      return "File NonValidFrom or NonValidSender detected: the x-sender address is not valid";
    default:
      return "Result " + ToString(result);
  }
}

bool SetAside(const TDistributor::TMailFile& f, const std::string& configuredDir,
              TConvertResult result, const std::string& transaction) {
  return MoveAside(f, configuredDir, static_cast<int>(result), SetAsideText(result), transaction);
}

bool SetAside(const TDistributor::TMailFile& f, const std::string& configuredDir,
              const std::string& reason, const std::string& transaction) {
  return MoveAside(f, configuredDir, -1, reason, transaction);
}

}  // namespace zev
