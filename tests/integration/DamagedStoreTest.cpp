// Both daemons and zevreg on a settings store damaged four ways: none of them runs
// on defaults standing in for what it cannot read, and none makes the store over.
// Each names the store (and for a damaged value, the value and its key) on standard
// error, the daemons in an event too; the archive that a default ArchiveDays would
// have cleaned keeps its mail.
#include "support/DamagedStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/NativePath.h"
#include "platform/ServiceHost.h"
#include "support/Daemon.h"
#include "support/TempHome.h"

namespace zev {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void Set(const std::string& key, const std::string& name, const std::string& type,
         const std::string& data) {
  ASSERT_TRUE(test::SetSetting(key, name, type, data));
}

TEST(DamagedStoreTest, NoProgramStartsOnAStoreItCannotReadAndTheStoreIsNotMadeOver) {
  const std::string global = "HKLM\\SOFTWARE\\ZU-Dudazida\\Global";
  const std::string unreadable = " cannot be read from the settings store ";
  const struct {
    test::StoreDamage Damage;
    std::string DaemonError, ToolError;  // %s: the store's path
  } cases[] = {
      {test::StoreDamage::PageOverwritten, "ActConfigVersion in " + global + unreadable + "%s",
       "ArchiveDays in " + global + unreadable + "%s"},
      {test::StoreDamage::ValueRowUnreadable, "ArchiveDays in " + global + unreadable + "%s",
       "ArchiveDays in " + global + unreadable + "%s"},
      {test::StoreDamage::Truncated, "cannot open registry %s: the file is empty (0 bytes)",
       "cannot open registry %s: the file is empty (0 bytes)"},
      {test::StoreDamage::NotADatabase, "cannot open registry %s: file is not a database",
       "cannot open registry %s: file is not a database"},
  };
  const struct {
    const char* Program;
    const char* Event;  // the start of the event's line after its stamp
  } daemons[] = {
      {"zevdist", ";ZEVdist;error;0;102;"},
      {"zevsa", ";ZEVsa;error;0;5002;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(test::StoreDamageName(c.Damage));
    test::TempHome home;
    const std::string path = home / "registry.db";
    const auto named = [&](std::string text) { return text.replace(text.find("%s"), 2, path); };
    Set("Global", "ActConfigVersion", "REG_DWORD", "1");
    Set("Global", "ArchiveDays", "REG_DWORD", "60");
    Set("ZEVsa", "CheckLogs", "REG_DWORD", "1");
    for (const char* name :
         {"smsPort1", "smsPort2", "ProviderId", "PagerPort1", "PagerPort2", "smsUCP60", "SendFrom"})
      Set("ZEVSvc", name, "REG_DWORD", "0");
    const std::string mail = NativePath("c:\\zevlink\\work\\archive\\kept.eml");
    ASSERT_TRUE(test::WriteFile(mail, "mail"));
    test::DamageStore(path, c.Damage, "SOFTWARE\\ZU-Dudazida\\Global", "ArchiveDays");
    const std::string damaged = test::ReadFile(path);

    for (const auto& d : daemons) {
      test::Daemon daemon(d.Program);
      EXPECT_EQ(daemon.Wait(15s), kExitConfig) << d.Program << "\n" << daemon.Output();
      EXPECT_NE(daemon.Output().find(std::string(d.Program) + ": " + named(c.DaemonError)),
                std::string::npos)
          << daemon.Output();
      const std::string events = test::ReadFile(home / "eventlog/zevcust.log");
      const size_t event = events.find(d.Event);
      ASSERT_NE(event, std::string::npos) << events;
      EXPECT_NE(events.find(named(c.DaemonError), event), std::string::npos) << events;
    }
    std::string output;
    EXPECT_EQ(test::RunTool("zevreg", {"query", global, "/v", "ArchiveDays"}, &output), 1);
    EXPECT_NE(output.find("zevreg: " + named(c.ToolError)), std::string::npos) << output;

    // A file that is no store stays as it was (a damaged store may take the keys a
    // daemon creates at start-up; its damage stays too).
    if (c.Damage == test::StoreDamage::Truncated || c.Damage == test::StoreDamage::NotADatabase) {
      EXPECT_EQ(test::ReadFile(path), damaged);
    }
    EXPECT_TRUE(fs::exists(mail));
  }
}

}  // namespace
}  // namespace zev
