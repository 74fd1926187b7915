// SVCsa: the system attendant ZEVsa as a daemon. Execute runs on the service
// thread: configuration, event log registration, start-up, the once-per-second
// check step and the orderly stop.
#pragma once

#include "platform/ServiceHost.h"

namespace zev {

class TZEVsa final : public Service {
 public:
  std::string Name() const override { return "ZEVsa"; }
  std::string Title() const override { return "Zevlink System Attendant"; }
  std::string ProgramName() const override { return "zevsa"; }
  std::string Version() const override;
  std::string Description() const override;
  void Execute(ServiceHost& host) override;
  void Stop(ServiceHost& host) override;
  int Check(bool all) override;
};

}  // namespace zev
