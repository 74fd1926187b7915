#include "zevdist/service/distStatus.h"

#include <string>

#include "common/ServiceLog.h"
#include "common/zevEventLog.h"
#include "common/zevGlobalConfig.h"
#include "zevdist/service/distFnc.h"

namespace zev {
namespace {

constexpr const char* kSource = "ZEVdist";

void Event(const std::string& text, EventType type, int id) {
  WriteEvent(kSource, text, type, static_cast<uint32_t>(id));
}

// Consecutive failed passes wait FileRetryWait each, until FileRetryMax is
// exceeded; from then on every failed pass only reports.
void RetryRule(const std::function<void(int)>& wait) {
  const TGlobalConfig& c = GlobalConfig();
  const int32_t count = ++DistWorker().RetryCount;
  if (count > c.FileRetryMax) {
    Event("ZEVdistrib: FileRetry exceedet", EventType::Error, kPassRetry);
    return;
  }
  if (count > 5 && c.Debug)
    Event("File retry #" + std::to_string(count), EventType::Warning, 4001);
  wait(c.FileRetryWait);
}

}  // namespace

bool ReactToPassStatus(int status, const std::function<void(int)>& wait) {
  switch (status) {
    case kPassOk:
      return false;
    case kPassRetry:
      RetryRule(wait);
      return false;
    case kPassFileNotFound:
      Event("ZEVdistrib: File not found", EventType::Error, status);
      return false;
    case kPassConvertError:
      Event("ZEVdistrib: File Convert Error - process next files", EventType::Information,
            status);
      return false;
    case kPassArchiveError:
    case kPassMoveError:
      Event("ZEVdistrib: File could not be moved ord deleted", EventType::Error, status);
      return false;
    case kPassDeletedByRule:
      Event("Detect DELETE Rule -> Delete and process next file", EventType::Information, status);
      return false;
    case kPassSpam:
      Event("Detect SPAM -> Move to spam folder and process next file", EventType::Information,
            status);
      return false;
    case kPassInvalidSender:
      Event("Message not accepted by \"check valid from\" / \"check valid sender\" -> Move to "
            "spam folder and process next file",
            EventType::Information, status);
      return false;
    default:
      WriteLog("SVC Unhandled Function: " + std::to_string(status));
      Event("ZEVdistrib: problem #" + std::to_string(status), EventType::Error, status);
      return true;
  }
}

}  // namespace zev
