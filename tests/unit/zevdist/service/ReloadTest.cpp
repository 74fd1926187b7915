// The distributor's settings reload at each full minute: both keys are read every
// time, a key that cannot be read keeps its whole previous record, and the log names
// the value the read stopped at. At start-up such a value still fails the read.
#include <gtest/gtest.h>

#include <algorithm>

#include "../DistFixture.h"
#include "support/DamagedStore.h"

namespace zev {
namespace {

using test::DistFixture;

class ReloadTest : public DistFixture {
 protected:
  void SetDistrib(const RegValue& v) {
    ASSERT_TRUE(FReg->CreateKey(kDistribKey));
    ASSERT_TRUE(FReg->SetValue(kDistribKey, v));
  }
};

TEST_F(ReloadTest, EveryKeyIsReadAndAFailingOneKeepsItsRecord) {
  const struct {
    const char* Name;
    const char* Key;
    RegValue Wrong;
    bool GlobalTaken, DistTaken;
    std::string Error;
  } cases[] = {
      {"global value of the wrong type", kGlobalKey, RegValue::String("Debug", "1"), false, true,
       "Debug in HKLM\\SOFTWARE\\ZU-Dudazida\\Global is a REG_SZ, expected REG_DWORD"},
      {"distributor value of the wrong type", kDistribKey,
       RegValue::String("SameDomainDisable", "no"), true, false,
       "SameDomainDisable in HKLM\\SOFTWARE\\ZU-Dudazida\\ZEVdistrib is a REG_SZ, expected "
       "REG_DWORD"},
  };
  test::ManualClock clock(FromLocalTime(2024, 1, 31, 13, 5, 58, 500));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    clock.Set(FromLocalTime(2024, 1, 31, 13, 5, 58, 500));
    Start();
    const std::string port = Dist->Config().ZevDistPort;  // the fixture's own
    clock.Advance(std::chrono::seconds(1));  // 13:05:59
    ProcessNextMailFile();
    // Values read before the wrong one in each key's order, and after it.
    SetGlobal(RegValue::Dword("MaxFileSize", 7));
    SetGlobal(RegValue::String("ZevDistPort", "5555"));
    SetDistrib(RegValue::Dword("maxBodyTextSize", 500));
    ASSERT_TRUE(FReg->SetValue(c.Key, c.Wrong));
    clock.Advance(std::chrono::seconds(1));  // 13:06:00: the minute's reload
    ProcessNextMailFile();
    EXPECT_EQ(Dist->Config().MaxFileSize, c.GlobalTaken ? 7 : 1);
    EXPECT_EQ(Dist->Config().ZevDistPort, c.GlobalTaken ? "5555" : port);
    EXPECT_EQ(Dist->DistConfig().maxBodyTextSize, c.DistTaken ? 500 : 12000);
    EXPECT_TRUE(Logged("Configuration reload failed, previous settings kept: " + c.Error));

    ASSERT_TRUE(FReg->DeleteValue(c.Key, c.Wrong.Name));
    clock.Advance(std::chrono::minutes(1));  // 13:07:00: the mended key is taken
    ProcessNextMailFile();
    EXPECT_EQ(Dist->Config().ZevDistPort, "5555");
    EXPECT_EQ(Dist->DistConfig().maxBodyTextSize, 500);
    FReg->DeleteValue(kDistribKey, "maxBodyTextSize");
    SetGlobal(RegValue::Dword("MaxFileSize", 1));
    SetGlobal(RegValue::String("ZevDistPort", port));
  }
  // The distributor hands the clock back when it ends: before the clock does.
  CleanupDistribution();
  Dist.reset();
}

// A value the store cannot read at a reload keeps the record in force, instead of
// its default standing in; the reason, naming the store, is logged and an event.
TEST_F(ReloadTest, AStoreThatCannotBeReadKeepsTheRecordInForce) {
  SetGlobal(RegValue::String("ZevDistPort", "5555"));
  test::ManualClock clock(FromLocalTime(2024, 1, 31, 13, 5, 59, 500));
  Start();
  ProcessNextMailFile();
  test::DamageStore(FReg->Path(), test::StoreDamage::ValueRowUnreadable, kGlobalKey, "ZevDistPort");
  test::SeeDamage(FReg->Path());
  clock.Advance(std::chrono::seconds(1));  // 13:06:00: the minute's reload
  ProcessNextMailFile();
  EXPECT_EQ(Dist->Config().ZevDistPort, "5555");
  const std::string line =
      "Configuration reload failed, previous settings kept: ZevDistPort in "
      "HKLM\\SOFTWARE\\ZU-Dudazida\\Global cannot be read from the settings store " +
      FReg->Path() + ": database disk image is malformed";
  EXPECT_TRUE(Logged(line));
  const auto events = Sink.Events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const test::RecordedEvent& e) {
    return e.Text == line && e.Type == EventType::Warning && e.Id == 102u;
  }));
  CleanupDistribution();
  Dist.reset();
}

// At start-up the caller gets every failing value named, and nothing is logged by
// the read itself; the start-up then stops as before.
TEST_F(ReloadTest, StartUpReadFailsNamingEveryFailingValue) {
  SetGlobal(RegValue::String("Debug", "1"));
  SetDistrib(RegValue::String("GetRemoteIP", "1"));
  std::string error;
  EXPECT_FALSE(Build()->ReadConfig(&error));
  EXPECT_EQ(error,
            "Debug in HKLM\\SOFTWARE\\ZU-Dudazida\\Global is a REG_SZ, expected REG_DWORD; "
            "GetRemoteIP in HKLM\\SOFTWARE\\ZU-Dudazida\\ZEVdistrib is a REG_SZ, expected "
            "REG_DWORD");
  EXPECT_FALSE(std::filesystem::exists(Dist->Log().FileName()));
}

}  // namespace
}  // namespace zev
