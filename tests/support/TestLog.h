// TestLog: a service log the way a daemon object sets it up - configuration read
// from the temporary home's store, installed process-wide through the service
// context for the test's lifetime. Header-only.
#pragma once

#include <memory>
#include <string>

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

}  // namespace zev::test
