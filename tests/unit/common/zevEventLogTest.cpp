/*
 * Tests event-log registration, WriteEvent, SaveVersion and the TWatchdog heartbeat against a
 * registry store kept in a temporary home. Each test opens the store in SetUp. Helpers read DWORDs
 * through the shared Registry, run raw SQL on a second connection, and estimate WAL growth from
 * the size of the -wal file. The watchdog is driven as Open, then Tick calls, then Close, and most
 * tests create kGlobalKey before Open. Reported events are caught by a RecordingEventSink and log
 * lines by a TestLog.
 */
#include "common/zevEventLog.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>

#include "common/ServiceLog.h"
#include "common/zevGlobalConfig.h"
#include "platform/HomeRegistry.h"
#include "platform/NativePath.h"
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
  // SQL on the store through a connection of the test's own.
  void Sql(const std::string& sql) {
    sqlite3* db = nullptr;
    // The store is opened read-write without the create flag, so a store path that does not exist
    // fails the assertion instead of making a new, empty database.
    ASSERT_EQ(sqlite3_open_v2(FReg->Path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    // sqlite3_free does nothing with a null pointer, so it can run after a successful exec as
    // well.
    sqlite3_free(error);
    sqlite3_close(db);
  }
  // The pages written to the WAL since it was last emptied: a frame header of 24
  // bytes and a page each, after the WAL's own 32 bytes.
  int64_t WalPages() {
    std::error_code ec;
    const auto size = std::filesystem::file_size(FReg->Path() + "-wal", ec);
    // Example: a -wal file of 32 + 3 × 4120 = 12392 bytes counts 3 pages. A missing file, or one
    // shorter than its header, counts 0.
    return ec || size < 32 ? 0 : static_cast<int64_t>((size - 32) / (4096 + 24));
  }
  // This is declared before FReg, so the temporary home is made first and outlives the store
  // opened inside it, because members are destroyed in reverse order.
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
  // The source is a subkey of the log key, named after the source. Its values follow the newest
  // path, while DisplayNameFile keeps the path from the first registration.
  const std::string source = std::string(kEventLogKey) + "\\ZEVdist";
  EXPECT_EQ(FReg->ReadString(kEventLogKey, "DisplayNameFile"), "c:\\zevlink\\bin\\zevres.dll");
  EXPECT_EQ(FReg->ReadString(source, "EventMessageFile"), "d:\\gw\\bin\\zevres.dll");
  EXPECT_EQ(FReg->ReadString(source, "CategoryMessageFile"), "d:\\gw\\bin\\zevres.dll");
  EXPECT_EQ(Dword(source, "CategoryCount"), 4u);
  EXPECT_EQ(Dword(source, "TypesSupported"), 2u);
}

TEST_F(EventLogTest, WriteEventReportsThroughTheSink) {
  test::RecordingEventSink sink;
  // The last argument becomes the event ID, and the category comes out as 0.
  EXPECT_TRUE(WriteEvent("ZEVdist", "ZEVdistrib: File not found", EventType::Error, 2));
  ASSERT_EQ(sink.Events().size(), 1u);
  EXPECT_EQ(sink.Events()[0].Id, 2u);
  EXPECT_EQ(sink.Events()[0].Category, 0);
  EXPECT_EQ(sink.Events()[0].Text, "ZEVdistrib: File not found");
}

TEST_F(EventLogTest, SaveVersionNeedsTheGlobalKey) {
  test::TestLog log;
  // Without the global key SaveVersion fails. The log is opened first, in an existing traces
  // directory, so that the failure line can be found in its file.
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
  // Once the value is removed under an open watchdog, every tick fails and none of them writes the
  // value back.
  ASSERT_TRUE(FReg->DeleteValue(kGlobalKey, "ZEVdistWD"));
  EXPECT_FALSE(dog.Tick());
  EXPECT_FALSE(dog.Tick());
  EXPECT_FALSE(FReg->ValueExists(kGlobalKey, "ZEVdistWD"));
  dog.Close();
  EXPECT_FALSE(dog.Tick());  // nothing held after close
}

// The attendant beats every second: a tick that changes nothing else writes one
// page to the store (the heartbeat's), in one transaction; a changed count joins it.
TEST_F(EventLogTest, IdleTicksWriteTheHeartbeatAloneAndChangesJoinIt) {
  TWatchdog dog(FReg, {"ZEVsa", true, true, 5001, 5000});
  ASSERT_TRUE(dog.Open());
  // The counts are set and written by one tick before the checkpoint, so the WAL measured
  // afterwards holds only what the idle ticks wrote.
  const TQueueCounts counts = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  dog.SetQueueCounts(counts);
  ASSERT_TRUE(dog.Tick());
  Sql("PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_EQ(WalPages(), 0);
  constexpr int kIdleTicks = 10;
  for (int i = 0; i < kIdleTicks; ++i) ASSERT_TRUE(dog.Tick());
  // This allows at most one page per idle tick. The first tick already stored 1, so eleven ticks
  // leave 11.
  EXPECT_LE(WalPages(), kIdleTicks);
  EXPECT_EQ(Dword(kGlobalKey, "ZEVsaWD"), uint32_t{kIdleTicks + 1});

  TQueueCounts changed = counts;
  // Index 9 is QueueQ. The tick that publishes it still adds at most one page, and the unchanged
  // MonitorQ keeps its 2.
  changed[9] = 42;
  dog.SetQueueCounts(changed);
  ASSERT_TRUE(dog.Tick());
  EXPECT_LE(WalPages(), kIdleTicks + 1);
  EXPECT_EQ(Dword(kGlobalKey, "QueueQ"), 42u);
  EXPECT_EQ(Dword(kGlobalKey, "MonitorQ"), 2u);
}

// A refused write (a full disk, here a trigger that refuses it) must not pass in
// silence: the first failing beat is logged with a warning event, the ones after it
// are not, and the first beat that works again is logged with an event too.
TEST_F(EventLogTest, AHeartbeatThatCannotBeWrittenIsReportedOnceAndSoIsItsReturn) {
  test::RecordingEventSink sink;
  std::filesystem::create_directories(NativePath("c:\\zevlink\\logs\\Traces"));
  test::TestLog log;
  ASSERT_TRUE(log.Log.Open());
  TWatchdog dog(FReg, {"ZEVsa", true, true, 5001, 5000});
  ASSERT_TRUE(dog.Open());
  ASSERT_TRUE(dog.Tick());
  // The trigger aborts only updates of the heartbeat row, so the failure reaches the watchdog as
  // an error from the store itself, and the other values stay writable.
  Sql("CREATE TRIGGER refuse BEFORE UPDATE ON reg_values WHEN new.name = 'ZEVsaWD' "
      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(dog.Tick());
  Sql("DROP TRIGGER refuse");
  ASSERT_TRUE(dog.Tick());
  ASSERT_TRUE(dog.Tick());
  // The three refused ticks left the count at 1, so the two ticks after the trigger is dropped
  // bring it to 3.
  EXPECT_EQ(Dword(kGlobalKey, "ZEVsaWD"), 3u);

  const std::string failed = "Heartbeat ZEVsaWD not written to the settings store " + FReg->Path() +
                             ": cannot write " + kGlobalKey + "\\ZEVsaWD: database or disk is full";
  const std::string back = "Heartbeat ZEVsaWD written again";
  const auto lines = test::LogMessages(log);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), failed), 1) << ::testing::PrintToString(lines);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), back), 1);
  const auto events = sink.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Text, failed);
  EXPECT_EQ(events[0].Type, EventType::Warning);
  // The IDs are the two numbers given in the watchdog's configuration: 5001 for the failure and
  // 5000 for the return.
  EXPECT_EQ(events[0].Id, 5001u);
  EXPECT_EQ(events[1].Text, back);
  EXPECT_EQ(events[1].Type, EventType::Information);
  EXPECT_EQ(events[1].Id, 5000u);
}

TEST_F(EventLogTest, AttendantPublishesQueuesAndReadsTheConfigVersion) {
  TWatchdog dog(FReg, {"ZEVsa", true, true});
  ASSERT_TRUE(dog.Open());  // the attendant creates the missing key
  dog.SetQueueCounts({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  ASSERT_TRUE(dog.Tick());
  // With no ActConfigVersion value stored yet, the version reads as 0.
  EXPECT_EQ(dog.ConfigVersion(), 0);
  const char* names[] = {"SmtpDropQ", "MonitorQ", "InputQ", "MailmonQ", "WebmonQ",
                         "TnmonQ",    "ApimonQ",  "DbmonQ", "ModemQ",   "QueueQ"};
  // Counts land in the order of the names: element i goes to names[i].
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(Dword(kGlobalKey, names[i]), i + 1);
  FReg->SetValue(kGlobalKey, RegValue::Dword("ActConfigVersion", 7));
  ASSERT_TRUE(dog.Tick());
  EXPECT_EQ(dog.ConfigVersion(), 7);
  // The version is picked up on the next tick, and after two ticks in all the heartbeat stands at
  // 2.
  EXPECT_EQ(Dword(kGlobalKey, "ZEVsaWD"), 2u);
}

}  // namespace
}  // namespace zev
