// The distributor's reaction to each pass status: the events it writes, the retry
// rule for failed passes, and whether the service must shut down.
#include <string>

#include "zevdist/service/Distributor.h"

namespace zev {
namespace {

constexpr const char* kSource = "ZEVdist";

}  // namespace

void TDistributor::Report(const std::string& text, EventType type, uint32_t id) {
  if (const auto admitted = FEventThrottle.Admit(kSource, id, text))
    WriteEvent(kSource, *admitted, type, id);
}

void TDistributor::Event(const std::string& text, EventType type, TPassStatus status) {
  Report(text, type, static_cast<uint32_t>(status));
}

// Consecutive failed passes wait FileRetryWait each; past FileRetryMax they also
// report it. A failing pass always waits: taken again at once, a mail that keeps
// failing would be converted a thousand times a second.
void TDistributor::RetryRule(const std::function<void(int)>& wait) {
  const TGlobalConfig& c = FConfig.Current();
  const int32_t count = ++FWorker.RetryCount;
  if (count > c.FileRetryMax) {
    Event("ZEVdistrib: FileRetry exceedet", EventType::Error, TPassStatus::Retry);
  } else if (count > 5 && c.Debug) {
    Report("File retry #" + std::to_string(count), EventType::Warning, 4001);
  }
  wait(c.FileRetryWait);
}

bool TDistributor::ReactToPassStatus(TPassStatus status, const std::function<void(int)>& wait) {
  switch (status) {
    case TPassStatus::Ok:
      return false;
    case TPassStatus::Retry:
      RetryRule(wait);
      return false;
    case TPassStatus::FileNotFound:
      Event("ZEVdistrib: File not found", EventType::Error, status);
      return false;
    case TPassStatus::ConvertError:
      Event("ZEVdistrib: File Convert Error - process next files", EventType::Information,
            status);
      return false;
    case TPassStatus::ArchiveError:
    case TPassStatus::MoveError:
      // "ord", not "or": the event's text as operators' monitoring matches it.
      Event("ZEVdistrib: File could not be moved ord deleted", EventType::Error, status);
      // The file stays and is taken again: paced like any failed pass.
      RetryRule(wait);
      return false;
    case TPassStatus::DeletedByRule:
      Event("Detect DELETE Rule -> Delete and process next file", EventType::Information, status);
      return false;
    case TPassStatus::Spam:
      Event("Detect SPAM -> Move to spam folder and process next file", EventType::Information,
            status);
      return false;
    case TPassStatus::InvalidSender:
      Event("Message not accepted by \"check valid from\" / \"check valid sender\" -> Move to "
            "spam folder and process next file",
            EventType::Information, status);
      return false;
    case TPassStatus::ClusterLost: {
      const std::string number = std::to_string(static_cast<int>(status));
      WriteLog("SVC Unhandled Function: " + number);
      Event("ZEVdistrib: problem #" + number, EventType::Error, status);
      return true;
    }
  }
  return false;
}

}  // namespace zev
