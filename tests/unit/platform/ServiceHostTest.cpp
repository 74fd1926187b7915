#include "platform/ServiceHost.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/SystemdUnit.h"
#include "support/TempHome.h"

namespace zev {
namespace {

class FakeService final : public Service {
 public:
  std::string Name() const override { return "ZEVtest"; }
  std::string Title() const override { return "Test Service"; }
  std::string ProgramName() const override { return "zevtest"; }
  std::string Version() const override { return "7.70"; }
  std::string Description() const override { return "A service for tests."; }
  void Execute(ServiceHost&) override {}
};

TEST(ServiceHostTest, PostedRequestsRunOnlyWhenDrained) {
  ServiceHost host;
  std::vector<int> ran;
  EXPECT_FALSE(host.WaitForRequest(std::chrono::milliseconds(0)));
  std::thread poster([&] {
    host.Post([&] { ran.push_back(1); });
    host.Post([&] { ran.push_back(2); });
  });
  poster.join();
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(host.WaitForRequest(std::chrono::milliseconds(1000)));
  host.ProcessRequests();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_FALSE(host.WaitForRequest(std::chrono::milliseconds(0)));  // drained
}

TEST(ServiceHostTest, CommandLine) {
  FakeService service;
  const struct {
    std::vector<std::string> Args;
    int Exit;
    std::string Out;
  } cases[] = {
      {{"--help"}, 0, "Usage: zevtest"},
      {{"--version"}, 0, "zevtest 7.70"},
      {{"--bogus"}, 2, ""},
      {{"--install", "--uninstall"}, 2, ""},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv{const_cast<char*>("zevtest")};
    for (const auto& a : c.Args) argv.push_back(const_cast<char*>(a.c_str()));
    testing::internal::CaptureStdout();
    ServiceHost host;
    EXPECT_EQ(host.Run(static_cast<int>(argv.size()), argv.data(), service), c.Exit)
        << c.Args[0];
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.Out), std::string::npos) << out;
  }
}

TEST(ServiceHostTest, InstallWritesAUnitThatUninstallRemoves) {
  test::TempHome home;
  setenv("ZEV_SYSTEMD_UNIT_DIR", home.Path().c_str(), 1);
  FakeService service;
  ASSERT_TRUE(InstallSystemdUnit(service, true));
  const std::string unit = test::ReadFile(home / "zevtest.service");
  EXPECT_NE(unit.find("Type=simple"), std::string::npos);
  EXPECT_NE(unit.find("Environment=ZEV_HOME=" + home.Path()), std::string::npos);
  EXPECT_NE(unit.find("ExecStart=/"), std::string::npos);
  ASSERT_TRUE(UninstallSystemdUnit(service, true));
  EXPECT_FALSE(UninstallSystemdUnit(service, true));  // nothing left to remove
  unsetenv("ZEV_SYSTEMD_UNIT_DIR");
}

}  // namespace
}  // namespace zev
