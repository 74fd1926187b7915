#include "platform/ServiceManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zev {
namespace {

TEST(ServiceManagerTest, SystemdUnitIsTheLowerCaseNameWithServiceSuffix) {
  EXPECT_EQ(SystemdUnitName("ZEVdist"), "zevdist.service");
  EXPECT_EQ(SystemdUnitName("ZEVsrv"), "zevsrv.service");
  EXPECT_EQ(SystemdUnitName("zevsa"), "zevsa.service");
  EXPECT_EQ(SystemdUnitName("elasticsearch"), "elasticsearch.service");
  // A dot alone is no unit type, so "my.app" still gets the suffix.
  EXPECT_EQ(SystemdUnitName("my.app"), "my.app.service");  // no unit type
}

// A name that carries its unit type is the unit as the operator wrote it.
TEST(ServiceManagerTest, NameWithAUnitTypeIsTheUnitAsWritten) {
  for (const char* unit : {"elasticsearch.service", "ZevApi.service", "zevlink@dist.service",
                           "gateway.target"})
    EXPECT_EQ(SystemdUnitName(unit), unit);
  // A type with nothing before it does not count as a unit name.
  EXPECT_EQ(SystemdUnitName(".service"), ".service.service");  // nothing before the type
}

TEST(ServiceManagerTest, ChoiceNamesTheBackend) {
  for (const std::string choice : {"systemd", "none"}) {
    // The status starts as an error, so the check shows that a successful choice resets it.
    Status status = Status::Error("stale");
    const auto manager = MakeServiceManager(choice, &status);
    ASSERT_NE(manager, nullptr) << choice;
    EXPECT_EQ(manager->Name(), choice);
    EXPECT_TRUE(status.ok()) << status.message();
  }
  // Whatever the supervisord backend makes of the file, the choice reaches it.
  Status status;
  const auto supervisord = MakeServiceManager("supervisord:/x", &status);
  // The supervisord backend may accept or reject "/x"; the test only requires that a made manager
  // names itself supervisord.
  if (supervisord) {
    EXPECT_EQ(supervisord->Name(), "supervisord");
  } else {
    EXPECT_FALSE(status.ok());
  }
}

TEST(ServiceManagerTest, NoneReadsEveryServiceAsNotInstalled) {
  const auto manager = MakeServiceManager("none");
  ASSERT_NE(manager, nullptr);
  EXPECT_FALSE(manager->IsAutoStart("ZEVdist"));
  EXPECT_EQ(manager->GetState("ZEVdist"), ServiceState::Unknown);
  EXPECT_FALSE(manager->RequestStart("ZEVdist"));
  EXPECT_FALSE(manager->RequestStop("ZEVdist"));
  EXPECT_FALSE(manager->CanKill());
  EXPECT_FALSE(manager->Kill("ZEVdist"));
}

TEST(ServiceManagerTest, UnknownChoiceGivesNothingAndSaysWhatIsAccepted) {
  // Matching is case-sensitive and exact: a leading space, or "supervisord" without a file, is
  // refused.
  for (const std::string choice : {"bogus", "Systemd", "supervisord", "supervisord:", " none"}) {
    SCOPED_TRACE(choice);
    Status status;
    EXPECT_EQ(MakeServiceManager(choice, &status), nullptr);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.message().find("\"" + choice + "\""), std::string::npos) << status.message();
    for (const char* form : {"systemd", "supervisord:", "none"}) {
      EXPECT_NE(status.message().find(form), std::string::npos) << status.message();
    }
  }
  // The status pointer may be omitted.
  EXPECT_EQ(MakeServiceManager("bogus"), nullptr);  // no status wanted
}

TEST(ServiceManagerTest, EmptyChoiceDetectsSystemdByItsRunDirectory) {
  const auto manager = MakeServiceManager("");
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->Name(),
            std::filesystem::is_directory("/run/systemd/system") ? "systemd" : "none");
}

TEST(ServiceManagerTest, SystemChoiceComesFromTheEnvironment) {
  const char* old = std::getenv("ZEV_SERVICE_MANAGER");
  const std::string saved = old ? old : "";
  setenv("ZEV_SERVICE_MANAGER", "none", 1);
  const auto none = SystemServiceManager();
  setenv("ZEV_SERVICE_MANAGER", "bogus", 1);
  Status status;
  const auto bogus = SystemServiceManager(&status);
  // The variable is restored before any ASSERT can return early, so a failure cannot leave it set
  // for later tests.
  if (old) {
    setenv("ZEV_SERVICE_MANAGER", saved.c_str(), 1);
  } else {
    unsetenv("ZEV_SERVICE_MANAGER");
  }
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->Name(), "none");
  EXPECT_EQ(bogus, nullptr);
  EXPECT_NE(status.message().find("bogus"), std::string::npos);
}

}  // namespace
}  // namespace zev
