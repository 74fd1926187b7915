/*
 * Keeps the service's traces outside itself: event-log and event-source keys in a Registry, events
 * reported through the installed event sink, the version stamp, and the watchdog heartbeat. The
 * registry writers chain Put calls, each of which throws on its first failed write, so a sequence
 * stops there and the surrounding catch of std::exception turns it into false. TWatchdog needs
 * Open before Tick does anything; each Tick runs Beat inside one store transaction, passes its
 * Status to ReportBeat, and records which counts were written so later ticks write only changes.
 */
#include "common/zevEventLog.h"

#include <memory>

#include "common/ServiceLog.h"
#include "common/zevGlobalConfig.h"

namespace zev {
namespace {

// Indexed like TQueueCounts: entry i names the value that gets FCounts[i], so the ten names must
// stay in the order of the ten counts.
constexpr const char* kQueueValueNames[] = {"SmtpDropQ", "MonitorQ", "InputQ",  "MailmonQ",
                                            "WebmonQ",   "TnmonQ",   "ApimonQ", "DbmonQ",
                                            "ModemQ",    "QueueQ"};
// A stored heartbeat of 10000 still becomes 10001, and 10001 becomes 1, so after Open's 0 the
// value cycles through 1 to 10001.
constexpr uint32_t kHeartbeatWrapAbove = 10000;

// Writes a value or throws, so that a sequence of writes stops at the first failure.
void Put(Registry& reg, const std::string& key, const RegValue& value) {
  if (Status s = reg.SetValue(key, value); !s) throw RegistryError(s.message());
}

}  // namespace

// An existing key, or a CreateKey that reports false, returns true with nothing written, so only a
// freshly created key gets its six values.
bool CreateEventLog(Registry* reg, const std::string& primaryModule,
                    const std::string& logFileName, const std::string& messageFile,
                    const std::string& eventLogKey) {
  try {
    if (!reg) return true;  // the key cannot be created: nothing written, still true
    if (reg->KeyExists(eventLogKey)) return true;
    if (!reg->CreateKey(eventLogKey)) return true;
    Put(*reg, eventLogKey, RegValue::String("DisplayNameFile", messageFile, RegType::ExpandSz));
    Put(*reg, eventLogKey, RegValue::Dword("DisplayNameID", 10));
    Put(*reg, eventLogKey,
        RegValue::String("File", "%SystemRoot%\\System32\\config\\" + logFileName,
                         RegType::ExpandSz));
    Put(*reg, eventLogKey, RegValue::Dword("MaxSize", 524288));
    Put(*reg, eventLogKey, RegValue::String("PrimaryModule", primaryModule));
    Put(*reg, eventLogKey, RegValue::Dword("Retention", 604800));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Unlike CreateEventLog there is no existence test: the four values are written every time the
// source key can be created or opened.
bool AddEventSource(Registry* reg, const std::string& source, const std::string& messageFile,
                    const std::string& eventLogKey) {
  try {
    const std::string key = eventLogKey + "\\" + source;
    if (!reg || !reg->CreateKey(key)) return true;
    Put(*reg, key, RegValue::String("CategoryMessageFile", messageFile, RegType::ExpandSz));
    Put(*reg, key, RegValue::String("EventMessageFile", messageFile, RegType::ExpandSz));
    Put(*reg, key, RegValue::Dword("CategoryCount", 4));
    Put(*reg, key, RegValue::Dword("TypesSupported", 2));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The && means the source is only added when the log step returned true.
bool RegisterEventLog(Registry* reg, const std::string& source, const std::string& messageFile) {
  return CreateEventLog(reg, "Zevlink", "zevEvent.Evt", messageFile, kEventLogKey) &&
         AddEventSource(reg, source, messageFile, kEventLogKey);
}

// The sink takes its arguments in another order (type and category before id and message), so the
// mapping here must stay in step with Report.
bool WriteEvent(const std::string& source, const std::string& message, EventType type,
                uint32_t id, int category) {
  CurrentEventSink().Report(source, type, category, id, message);
  return true;
}

// The value's name is the service name itself. An exception or a failed SetValue both end as false
// and are logged the same way.
bool SaveVersion(Registry* reg, const std::string& serviceName, const std::string& version) {
  bool saved = false;
  try {
    saved = reg && reg->KeyExists(kGlobalKey) &&
            reg->SetValue(kGlobalKey, RegValue::String(serviceName, version));
  } catch (const std::exception&) {
  }
  if (!saved) WriteLog("SaveVersion - error");
  return saved;
}

TWatchdog::TWatchdog(std::shared_ptr<Registry> reg, TWatchdogOptions options)
    : FStore(std::move(reg)), FOptions(std::move(options)) {}

// FOpenProblem starts with the heartbeat prefix and each failure appends its reason; a null store
// returns false with only that prefix. The 0 written last lets a monitor see a fresh start.
bool TWatchdog::Open() {
  FOpenProblem = "the heartbeat " + HeartbeatName() + " cannot be written: ";
  if (!FStore) return false;
  try {
    if (FOptions.CreateGlobalKey) {
      if (const Status s = FStore->CreateKey(kGlobalKey); !s) {
        FOpenProblem += s.message();
        return false;
      }
    }
    if (!FStore->KeyExists(kGlobalKey)) {
      FOpenProblem += "the key HKLM\\" + std::string(kGlobalKey) + " does not exist";
      return false;
    }
  } catch (const std::exception& e) {
    FOpenProblem += e.what();
    return false;
  }
  if (const Status s = FStore->SetValue(kGlobalKey, RegValue::Dword(HeartbeatName(), 0)); !s) {
    FOpenProblem += s.message();
    return false;
  }
  FOpenProblem.clear();
  FWritten.reset();  // another program may have changed them meanwhile
  FOpen = true;
  return true;
}

// The heartbeat is read back from the store rather than kept in memory, so the count continues
// from whatever is stored. Queue counts are all written when FWritten is empty (after Open),
// otherwise only those that differ from the last written set.
Status TWatchdog::Beat() {
  return FStore->Transaction([this] {
    const uint32_t beat = FStore->ReadDword(kGlobalKey, HeartbeatName());
    Put(*FStore, kGlobalKey,
        RegValue::Dword(HeartbeatName(), beat > kHeartbeatWrapAbove ? 1 : beat + 1));
    if (!FOptions.PublishQueues) return Status::Ok();
    for (size_t i = 0; i < FCounts.size(); ++i)
      if (!FWritten || (*FWritten)[i] != FCounts[i])
        Put(*FStore, kGlobalKey,
            RegValue::Dword(kQueueValueNames[i], static_cast<uint32_t>(FCounts[i])));
    return Status::Ok();
  });
}

// Only transitions are reported: a first failure after success logs and raises a warning with
// FailedEventId, further failures are silent, and the first success afterwards logs with
// BackEventId. The store path is added only when the message does not already contain it.
void TWatchdog::ReportBeat(const Status& beat) {
  if (beat.ok() == !FBeatFailing) return;
  FBeatFailing = !beat.ok();
  // The store is named once: a read error names it already.
  const std::string& why = beat.message();
  const std::string store =
      why.find(FStore->Path()) == std::string::npos ? " " + FStore->Path() : "";
  const std::string text = FBeatFailing
                               ? "Heartbeat " + HeartbeatName() +
                                     " not written to the settings store" + store + ": " + why
                               : "Heartbeat " + HeartbeatName() + " written again";
  WriteLog(text);
  WriteEvent(FOptions.ServiceName, text, FBeatFailing ? EventType::Warning : EventType::Information,
             FBeatFailing ? FOptions.FailedEventId : FOptions.BackEventId);
}

// FWritten is updated only after a successful beat, so counts from a failed tick are written again
// at the next one. A failed ActConfigVersion read keeps the previous FConfigVersion.
bool TWatchdog::Tick() {
  if (!FOpen) return false;
  const Status beat = Beat();
  ReportBeat(beat);
  if (!beat) return false;
  FWritten = FCounts;
  if (!FOptions.PublishQueues) return true;
  try {
    FConfigVersion = FStore->ValueExists(kGlobalKey, "ActConfigVersion")
                         ? static_cast<int32_t>(FStore->ReadDword(kGlobalKey, "ActConfigVersion"))
                         : 0;
  } catch (const std::exception&) {
    // The version in force stays: the scheduled reload meets the same fault and
    // reports it.
    return false;
  }
  return true;
}

// Only clears FOpen, so Tick returns false until Open succeeds again.
bool TWatchdog::Close() {
  FOpen = false;
  return true;
}

}  // namespace zev
