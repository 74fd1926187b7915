#include "common/zevEventLog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/ServiceLog.h"
#include "common/zevGlobalConfig.h"
#include "platform/NativePath.h"
#include "platform/HomeRegistry.h"
#include "support/TempHome.h"
#include "support/TestDoubles.h"
#include "support/TestLog.h"

namespace zev {
namespace {

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FReg = OpenHomeRegistry();
    ASSERT_TRUE(FReg);
  }
  uint32_t Dword(const std::string& key, const std::string& name) {
    return FReg->ReadDword(key, name);
  }
  test::TempHome FHome;
  std::shared_ptr<Registry> FReg;
};

TEST_F(EventLogTest, RegistrationWritesTheLogOnceAndTheSourceEveryTime) {
  ASSERT_TRUE(RegisterEventLog(FReg.get(), "ZEVdist", "c:\\zevlink\\bin\\zevres.dll"));
  EXPECT_EQ(FReg->ReadString(kEventLogKey, "File"),
            "%SystemRoot%\\System32\\config\\zevEvent.Evt");
  EXPECT_EQ(FReg->GetValue(kEventLogKey, "DisplayNameFile")->Type, RegType::ExpandSz);
  EXPECT_EQ(Dword(kEventLogKey, "MaxSize"), 524288u);
  EXPECT_EQ(Dword(kEventLogKey, "Retention"), 604800u);
  EXPECT_EQ(FReg->ReadString(kEventLogKey, "PrimaryModule"), "Zevlink");

  // A second start with another BinPath: the log stays, the source follows.
  ASSERT_TRUE(RegisterEventLog(FReg.get(), "ZEVdist", "d:\\gw\\bin\\zevres.dll"));
  const std::string source = std::string(kEventLogKey) + "\\ZEVdist";
  EXPECT_EQ(FReg->ReadString(kEventLogKey, "DisplayNameFile"), "c:\\zevlink\\bin\\zevres.dll");
  EXPECT_EQ(FReg->ReadString(source, "EventMessageFile"), "d:\\gw\\bin\\zevres.dll");
  EXPECT_EQ(FReg->ReadString(source, "CategoryMessageFile"), "d:\\gw\\bin\\zevres.dll");
  EXPECT_EQ(Dword(source, "CategoryCount"), 4u);
  EXPECT_EQ(Dword(source, "TypesSupported"), 2u);
}

TEST_F(EventLogTest, WriteEventReportsThroughTheSink) {
  test::RecordingEventSink sink;
  EXPECT_TRUE(WriteEvent("ZEVdist", "ZEVdistrib: File not found", EventType::Error, 2));
  ASSERT_EQ(sink.Events().size(), 1u);
  EXPECT_EQ(sink.Events()[0].Id, 2u);
  EXPECT_EQ(sink.Events()[0].Category, 0);
  EXPECT_EQ(sink.Events()[0].Text, "ZEVdistrib: File not found");
}

TEST_F(EventLogTest, SaveVersionNeedsTheGlobalKey) {
  test::TestLog log;
  FReg->DeleteKey(kGlobalKey);
  std::filesystem::create_directories(NativePath(log.Config.Current().TracesPath));
  ASSERT_TRUE(OpenLog());
  EXPECT_FALSE(SaveVersion(FReg.get(), "ZEVsa", "V 7.70"));
  EXPECT_NE(test::ReadFile(log.Log.FileName()).find(";SaveVersion - error\r\n"),
            std::string::npos);
  ASSERT_TRUE(FReg->CreateKey(kGlobalKey));
  EXPECT_TRUE(SaveVersion(FReg.get(), "ZEVsa", "V 7.70"));
  EXPECT_EQ(FReg->ReadString(kGlobalKey, "ZEVsa"), "V 7.70");
}

TEST_F(EventLogTest, HeartbeatCountsAndWraps) {
  TWatchdog dog(FReg, {"ZEVdist", false, false});
  EXPECT_FALSE(dog.Open());  // the distributor never creates the global key
  ASSERT_TRUE(FReg->CreateKey(kGlobalKey));
  ASSERT_TRUE(dog.Open());
  EXPECT_EQ(Dword(kGlobalKey, "ZEVdistWD"), 0u);
  ASSERT_TRUE(dog.Tick());
  ASSERT_TRUE(dog.Tick());
  EXPECT_EQ(Dword(kGlobalKey, "ZEVdistWD"), 2u);
  const struct {
    uint32_t Stored, Next;
  } wraps[] = {{9999, 10000}, {10000, 10001}, {10001, 1}, {70000, 1}};
  for (const auto& w : wraps) {
    FReg->SetValue(kGlobalKey, RegValue::Dword("ZEVdistWD", w.Stored));
    ASSERT_TRUE(dog.Tick());
    EXPECT_EQ(Dword(kGlobalKey, "ZEVdistWD"), w.Next) << w.Stored;
  }
  EXPECT_FALSE(FReg->ValueExists(kGlobalKey, "QueueQ"));  // the attendant's only
}

TEST_F(EventLogTest, DeletedHeartbeatFailsTicksAndIsNotRecreated) {
  TWatchdog dog(FReg, {"ZEVdist", false, false});
  ASSERT_TRUE(FReg->CreateKey(kGlobalKey));
  ASSERT_TRUE(dog.Open());
  ASSERT_TRUE(FReg->DeleteValue(kGlobalKey, "ZEVdistWD"));
  EXPECT_FALSE(dog.Tick());
  EXPECT_FALSE(dog.Tick());
  EXPECT_FALSE(FReg->ValueExists(kGlobalKey, "ZEVdistWD"));
  dog.Close();
  EXPECT_FALSE(dog.Tick());  // nothing held after close
}

TEST_F(EventLogTest, AttendantPublishesQueuesAndReadsTheConfigVersion) {
  TWatchdog dog(FReg, {"ZEVsa", true, true});
  ASSERT_TRUE(dog.Open());  // the attendant creates the missing key
  dog.SetQueueCounts({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  ASSERT_TRUE(dog.Tick());
  EXPECT_EQ(dog.ConfigVersion(), 0);
  const char* names[] = {"SmtpDropQ", "MonitorQ", "InputQ", "MailmonQ", "WebmonQ",
                         "TnmonQ",    "ApimonQ",  "DbmonQ", "ModemQ",   "QueueQ"};
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(Dword(kGlobalKey, names[i]), i + 1);
  FReg->SetValue(kGlobalKey, RegValue::Dword("ActConfigVersion", 7));
  ASSERT_TRUE(dog.Tick());
  EXPECT_EQ(dog.ConfigVersion(), 7);
  EXPECT_EQ(Dword(kGlobalKey, "ZEVsaWD"), 2u);
}

}  // namespace
}  // namespace zev
