#include "common/zevEventLog.h"

#include <memory>

#include "common/ServiceIdentity.h"
#include "common/ServiceLog.h"
#include "common/zevGlobalConfig.h"
#include "platform/ProcessRegistry.h"

namespace zev {
namespace {

constexpr const char* kQueueValueNames[] = {"SmtpDropQ", "MonitorQ", "InputQ",  "MailmonQ",
                                            "WebmonQ",   "TnmonQ",   "ApimonQ", "DbmonQ",
                                            "ModemQ",    "QueueQ"};
constexpr uint32_t kHeartbeatWrapAbove = 10000;

struct WatchdogState {
  std::shared_ptr<Registry> Key;  // held from WatchdogOpen to WatchdogClose
  TQueueCounts Counts{};
  int32_t ConfigVersion = 0;
};

WatchdogState& Watchdog() {
  static WatchdogState state;
  return state;
}

std::string HeartbeatName() { return CurrentService().Name + "WD"; }

// Writes a value or throws, so that a sequence of writes stops at the first failure.
void Put(Registry& reg, const std::string& key, const RegValue& value) {
  if (Status s = reg.SetValue(key, value); !s) throw RegistryError(s.message());
}

}  // namespace

bool CreateEventLog(const std::string& primaryModule, const std::string& logFileName,
                    const std::string& messageFile, const std::string& eventLogKey) {
  try {
    auto reg = ProcessRegistry();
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

bool AddEventSource(const std::string& source, const std::string& messageFile,
                    const std::string& eventLogKey) {
  try {
    auto reg = ProcessRegistry();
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

bool RegisterEventLog(const std::string& source, const std::string& messageFile) {
  return CreateEventLog("Zevlink", "zevEvent.Evt", messageFile, kEventLogKey) &&
         AddEventSource(source, messageFile, kEventLogKey);
}

bool WriteEvent(const std::string& source, const std::string& message, EventType type,
                uint32_t id, int category) {
  CurrentEventSink().Report(source, type, category, id, message);
  return true;
}

bool SaveVersion() {
  auto reg = ProcessRegistry();
  if (!reg || !reg->KeyExists(kGlobalKey) ||
      !reg->SetValue(kGlobalKey, RegValue::String(CurrentService().Name, kServiceVersion))) {
    WriteLog("SaveVersion - error");
    return false;
  }
  return true;
}

bool WatchdogOpen() {
  WatchdogState& w = Watchdog();
  auto reg = ProcessRegistry();
  if (!reg) return false;
  if (!CurrentService().IsDistributor() && !reg->CreateKey(kGlobalKey)) return false;
  if (!reg->KeyExists(kGlobalKey)) return false;
  if (!reg->SetValue(kGlobalKey, RegValue::Dword(HeartbeatName(), 0))) return false;
  w.Key = std::move(reg);
  return true;
}

bool WatchdogTick() {
  WatchdogState& w = Watchdog();
  if (!w.Key) return false;
  try {
    const uint32_t beat = w.Key->ReadDword(kGlobalKey, HeartbeatName());
    Put(*w.Key, kGlobalKey,
        RegValue::Dword(HeartbeatName(), beat > kHeartbeatWrapAbove ? 1 : beat + 1));
    if (CurrentService().IsDistributor()) return true;
    for (size_t i = 0; i < w.Counts.size(); ++i)
      Put(*w.Key, kGlobalKey,
          RegValue::Dword(kQueueValueNames[i], static_cast<uint32_t>(w.Counts[i])));
    w.ConfigVersion = w.Key->ValueExists(kGlobalKey, "ActConfigVersion")
                          ? static_cast<int32_t>(w.Key->ReadDword(kGlobalKey, "ActConfigVersion"))
                          : 0;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool WatchdogClose() {
  Watchdog().Key.reset();
  return true;
}

void SetWatchdogQueueCounts(const TQueueCounts& counts) { Watchdog().Counts = counts; }

int32_t WatchdogConfigVersion() { return Watchdog().ConfigVersion; }

}  // namespace zev
