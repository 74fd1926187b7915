// TestLog: a service log the way a daemon object sets it up - configuration read
// from the temporary home's store, installed process-wide through the service
// context for the test's lifetime. Header-only.
#pragma once

#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "common/ServiceContext.h"
#include "common/ServiceLog.h"
#include "common/zevGlobalConfig.h"
#include "platform/HomeRegistry.h"
#include "platform/NativePath.h"

namespace zev::test {

class TestLog {
 public:
  explicit TestLog(std::string tag = "SA", bool withTiming = false)
      : Store(OpenHomeRegistry()), Log({std::move(tag), withTiming}, Config.Source()) {
    Config.Read(Store.get());
  }
  // Reads the configuration again (after a test changed the store).
  bool Reload() { return Config.Read(Store.get()); }

  std::shared_ptr<Registry> Store;
  TGlobalConfigStore Config;
  TServiceLog Log;

 private:
  TScopedServiceContext FScope{{CurrentClockOverride(), CurrentEventSinkOverride(), &Log}};
};

// A TestLog whose trace files go to c:\logs of the temporary home, already open.
inline std::unique_ptr<TestLog> OpenTestLog(const std::string& tag = "SA", bool withTiming = false) {
  auto store = OpenHomeRegistry();
  store->CreateKey(kGlobalKey);
  store->SetValue(kGlobalKey, RegValue::String("TracesPath", "c:\\logs"));
  ForceDirectories(NativePath("c:\\logs"));
  auto log = std::make_unique<TestLog>(tag, withTiming);
  log->Log.Open();
  return log;
}

// The messages of the log's current file, in order, without their stamps
// ("dd.mm.yyyy;HH:mm:ss:zzz;") and line ends.
inline std::vector<std::string> LogMessages(const TestLog& log) {
  std::vector<std::string> messages;
  std::ifstream in(log.Log.FileName(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    messages.push_back(line.size() > 24 ? line.substr(24) : "");
  }
  return messages;
}

}  // namespace zev::test
