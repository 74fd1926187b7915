// svcDist: the distribution service ZEVdist as a daemon. Execute runs on the
// service thread: configuration, event log registration, start-up preparation,
// version stamp, the worker loop and the orderly stop.
#pragma once

#include "platform/ServiceHost.h"

namespace zev {

class TZEVdist final : public Service {
 public:
  std::string Name() const override { return "ZEVdist"; }
  std::string Title() const override { return "Zevlink Distribution Service"; }
  std::string ProgramName() const override { return "zevdist"; }
  std::string Version() const override;
  std::string Description() const override;
  void Execute(ServiceHost& host) override;
  void Stop(ServiceHost& host) override;
  int Check(bool all) override;
};

}  // namespace zev
