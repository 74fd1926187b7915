/*
 * Tests how TGlobalConfigStore::Read turns the values of kGlobalKey into a TGlobalConfig: defaults
 * for absent values, paths derived from RootPath, WorkPath and LogPath unless set explicitly, and
 * type or store errors that fail the read. A read either publishes a whole new record or leaves
 * the one in force, which Current and Snapshot return. ReadVersion keeps the ActConfigVersion the
 * last read found, even when that read failed. The fixture gives each test an empty global key in
 * a temporary home. The last test checks that a snapshot copied on another thread during reloads
 * is never a mix of two records.
 */
#include "common/zevGlobalConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/HomeRegistry.h"
#include "platform/NativePath.h"
#include "support/DamagedStore.h"
#include "support/TempHome.h"

namespace zev {
namespace {

class GlobalConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FReg = OpenHomeRegistry();
    ASSERT_TRUE(FReg);
    // Each test starts from an existing but empty key, so every value reads as its default unless
    // the test sets it.
    ASSERT_TRUE(FReg->CreateKey(kGlobalKey));
  }
  void Set(const RegValue& v) { ASSERT_TRUE(FReg->SetValue(kGlobalKey, v)); }
  void SetText(const std::string& name, const std::string& text) {
    Set(RegValue::String(name, text));
  }
  test::TempHome FHome;
  std::shared_ptr<Registry> FReg;
  // One store serves every Read of a test, which is what lets a failed read be compared with the
  // record that was in force before it.
  TGlobalConfigStore FStore;
};

TEST_F(GlobalConfigTest, EmptyKeyYieldsTheDefaults) {
  ASSERT_TRUE(FStore.Read(FReg.get()));
  const TGlobalConfig& c = FStore.Current();
  EXPECT_EQ(c.LogPath, "c:\\zevlink\\logs");
  EXPECT_EQ(c.TracesPath, "c:\\zevlink\\logs\\Traces");
  // With no SvcApiLogPath set, the traces directory is used. The same fallback is taken when the
  // named directory does not exist.
  EXPECT_EQ(c.SvcApiLogPath, c.TracesPath);
  EXPECT_EQ(c.WorkPath, "c:\\zevlink\\work");
  EXPECT_EQ(c.ErrorPath, "c:\\zevlink\\work\\error");
  EXPECT_EQ(c.ModemPath, "c:\\zevlink\\work\\Modem");
  EXPECT_EQ(c.EventMessageFile, "c:\\zevlink\\bin\\zevres.dll");
  EXPECT_EQ(c.SmtpMailDropPath, "c:\\inetpub\\mailroot\\drop");
  EXPECT_EQ(c.SmtpLogPath, c.LogPath);
  EXPECT_EQ(c.ApiDomParts, "api.,tts.,fax.");
  EXPECT_EQ(c.SmsReplyFromDisplay, "REPLY ");
  EXPECT_EQ(c.ZevDistPort, "4442");
  EXPECT_EQ(c.ELSConnectUrl, "http://127.0.0.1:9200/");
  EXPECT_EQ(c.DbApiBaseUrl, "http://127.0.0.1:8800/dbapi");
  EXPECT_EQ(c.LogFileFormat, "yyyy-mm-dd HH:nn:ss,zzz");
  EXPECT_EQ(c.SmtpListenerPort, 2525);
  EXPECT_EQ(c.MaxFileSize, 2000);
  EXPECT_EQ(c.FileRetryMax, 50);
  EXPECT_EQ(c.MaxRemLogLines, 100);
  EXPECT_TRUE(c.UseFilemodeAuth);
  EXPECT_FALSE(c.Debug);
  EXPECT_EQ(c.ActConfigVersion, 0);
}

TEST_F(GlobalConfigTest, DerivedDefaultsFollowTheirBase) {
  const struct {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Set;
    // Pointers to members let each case list only the fields it checks, read back through
    // FStore.Current().*field.
    std::vector<std::pair<std::string TGlobalConfig::*, std::string>> Expect;
  } cases[] = {
      {"RootPath moves logs, bin and config but not work",
       {{"RootPath", "d:\\gw"}},
       {{&TGlobalConfig::LogPath, "d:\\gw\\logs"},
        {&TGlobalConfig::BinPath, "d:\\gw\\bin"},
        {&TGlobalConfig::ConfigPath, "d:\\gw\\config"},
        {&TGlobalConfig::StatisticsPath, "d:\\gw\\statistics"},
        {&TGlobalConfig::TracesPath, "d:\\gw\\logs\\Traces"},
        {&TGlobalConfig::EventMessageFile, "d:\\gw\\bin\\zevres.dll"},
        {&TGlobalConfig::WorkPath, "c:\\zevlink\\work"},
        {&TGlobalConfig::QueuePath, "c:\\zevlink\\work\\queue"}}},
      {"WorkPath moves work directories only",
       {{"WorkPath", "e:\\w"}},
       {{&TGlobalConfig::MonitorPath, "e:\\w\\monitor"},
        {&TGlobalConfig::apimonPath, "e:\\w\\apimon"},
        {&TGlobalConfig::AttachmentPath, "e:\\w\\attach"},
        {&TGlobalConfig::LogPath, "c:\\zevlink\\logs"},
        {&TGlobalConfig::TracesPath, "c:\\zevlink\\logs\\Traces"}}},
      {"LogPath set, TracesPath derived from it",
       {{"LogPath", "f:\\l"}},
       {{&TGlobalConfig::TracesPath, "f:\\l\\Traces"}, {&TGlobalConfig::SmtpLogPath, "f:\\l"}}},
      {"an explicit value wins over its derivation",
       {{"RootPath", "d:\\gw"}, {"TracesPath", "t:\\tr"}},
       {{&TGlobalConfig::TracesPath, "t:\\tr"}, {&TGlobalConfig::LogPath, "d:\\gw\\logs"}}},
  };
  // Example: RootPath d:\gw alone gives LogPath d:\gw\logs and TracesPath d:\gw\logs\Traces, while
  // WorkPath and QueuePath stay under c:\zevlink\work.
  for (const auto& c : cases) {
    // Recreating the key drops the previous case's values, and a value that is gone reads as its
    // default again, so the cases cannot leak into one another.
    FReg->DeleteKey(kGlobalKey);
    FReg->CreateKey(kGlobalKey);
    for (const auto& [name, text] : c.Set) SetText(name, text);
    ASSERT_TRUE(FStore.Read(FReg.get())) << c.Name;
    for (const auto& [field, expected] : c.Expect)
      EXPECT_EQ(FStore.Current().*field, expected) << c.Name;
  }
}

TEST_F(GlobalConfigTest, BooleansAreNonZeroDwords) {
  // Debug stored as 2 reads as true: any nonzero DWORD is true and zero is false.
  Set(RegValue::Dword("Debug", 2));
  Set(RegValue::Dword("UseFilemodeAuth", 0));
  Set(RegValue::Dword("MaxFileSize", static_cast<uint32_t>(-5)));  // stored as it is
  ASSERT_TRUE(FStore.Read(FReg.get()));
  EXPECT_TRUE(FStore.Current().Debug);
  EXPECT_FALSE(FStore.Current().UseFilemodeAuth);
  // The DWORD written from -5 comes back as the signed value -5.
  EXPECT_EQ(FStore.Current().MaxFileSize, -5);
}

// A value of the wrong type stops the read, early in the table or in the step after
// it; the record in force stays whole (nothing is published), the error names the
// value, and the version the read found is remembered. Once the value is mended
// the next read takes everything.
TEST_F(GlobalConfigTest, FailedReadKeepsTheWholePreviousRecord) {
  const struct {
    const char* Name;
    RegValue Wrong;
    std::string Error;
  } cases[] = {
      {"early in the table", RegValue::String("Debug", "1"),
       "Debug in HKLM\\SOFTWARE\\ZU-Dudazida\\Global is a REG_SZ, expected REG_DWORD"},
      {"after the table", RegValue::Dword("SvcApiLogPath", 1),
       "SvcApiLogPath in HKLM\\SOFTWARE\\ZU-Dudazida\\Global is a REG_DWORD, expected REG_SZ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // These are reset at the start of each case so that every case begins from a good read with
    // version 3 and port 25.
    Set(RegValue::Dword("ActConfigVersion", 3));
    Set(RegValue::Dword("SmtpListenerPort", 25));
    ASSERT_TRUE(FStore.Read(FReg.get()));
    // This is the record in force before the bad read, kept to compare against after it.
    const auto before = FStore.Snapshot();

    Set(RegValue::Dword("ActConfigVersion", 4));
    // The wrong value sits among newer values: a version of 4, a new port and a new RootPath. None
    // of these may reach Current while the read fails.
    Set(c.Wrong);
    Set(RegValue::Dword("SmtpListenerPort", 2526));
    SetText("RootPath", "d:\\gw");
    std::string error;
    // The error text names the value, the key, the type found and the type expected.
    EXPECT_FALSE(FStore.Read(FReg.get(), &error));
    EXPECT_EQ(error, c.Error);
    EXPECT_EQ(FStore.Snapshot(), before);
    EXPECT_EQ(FStore.Current().ActConfigVersion, 3);
    EXPECT_EQ(FStore.Current().SmtpListenerPort, 25);
    EXPECT_EQ(FStore.Current().RootPath, "c:\\zevlink");
    EXPECT_EQ(FStore.Current().EventMessageFile, "c:\\zevlink\\bin\\zevres.dll");
    // The failed read still records the version it found, while Current keeps 3.
    EXPECT_EQ(FStore.ReadVersion(), 4);

    // Once the wrong value is gone, the read succeeds and takes every newer value, including the
    // EventMessageFile derived from the new RootPath.
    ASSERT_TRUE(FReg->DeleteValue(kGlobalKey, c.Wrong.Name));
    ASSERT_TRUE(FStore.Read(FReg.get()));
    EXPECT_EQ(FStore.Current().ActConfigVersion, 4);
    EXPECT_EQ(FStore.Current().SmtpListenerPort, 2526);
    EXPECT_EQ(FStore.Current().EventMessageFile, "d:\\gw\\bin\\zevres.dll");
    // RootPath is removed so that the next case's failed read can again expect the default
    // c:\zevlink.
    ASSERT_TRUE(FReg->DeleteValue(kGlobalKey, "RootPath"));
  }
}

// A value the store cannot read never takes its default: with ArchiveDays 60 read
// as the default 7, archived mail was deleted at the next clean-up. The read fails
// naming the value and the store, the record in force stays, and the store's reason
// is not mistaken for "does not exist".
TEST_F(GlobalConfigTest, AValueTheStoreCannotReadFailsTheReadInsteadOfTakingItsDefault) {
  Set(RegValue::Dword("ActConfigVersion", 3));
  Set(RegValue::Dword("ArchiveDays", 60));
  ASSERT_TRUE(FStore.Read(FReg.get()));
  const auto before = FStore.Snapshot();
  // Each kind of damage is applied to the store file and undone afterwards from a copy, so both
  // kinds start from the same good store.
  for (const test::StoreDamage damage :
       {test::StoreDamage::ValueRowUnreadable, test::StoreDamage::PageOverwritten}) {
    SCOPED_TRACE(test::StoreDamageName(damage));
    const std::string good = FHome / "good.db";
    // The registry is released before the file is copied, damaged or replaced, and it is reopened
    // afterwards.
    FReg.reset();
    std::filesystem::copy_file(FHome / "registry.db", good);
    test::DamageStore(FHome / "registry.db", damage, kGlobalKey, "ArchiveDays");
    FReg = OpenHomeRegistry();
    ASSERT_TRUE(FReg);
    std::string error;
    EXPECT_FALSE(FStore.Read(FReg.get(), &error));
    // The page holds every value, so the first one read names it.
    const std::string value =
        damage == test::StoreDamage::PageOverwritten ? "ActConfigVersion" : "ArchiveDays";
    // The error carries the store's path and SQLite's malformed-image text.
    EXPECT_EQ(error, value +
                         " in HKLM\\SOFTWARE\\ZU-Dudazida\\Global cannot be read from the "
                         "settings store " +
                         FHome / "registry.db" + ": database disk image is malformed");
    EXPECT_EQ(FStore.Snapshot(), before);
    // ArchiveDays stays at the 60 from the earlier good read.
    EXPECT_EQ(FStore.Current().ArchiveDays, 60);
    FReg.reset();
    // The good copy replaces the damaged file before the store is reopened, so the next kind of
    // damage and the teardown see an intact store.
    std::filesystem::rename(good, FHome / "registry.db");
    FReg = OpenHomeRegistry();
  }
}

TEST_F(GlobalConfigTest, RemovedValueReturnsToItsDefault) {
  SetText("ZevDistPort", "5000");
  ASSERT_TRUE(FStore.Read(FReg.get()));
  EXPECT_EQ(FStore.Current().ZevDistPort, "5000");
  ASSERT_TRUE(FReg->DeleteValue(kGlobalKey, "ZevDistPort"));
  ASSERT_TRUE(FStore.Read(FReg.get()));
  // Deleting the value brings back the default 4442 instead of keeping 5000 from the previous
  // read.
  EXPECT_EQ(FStore.Current().ZevDistPort, "4442");
}

TEST_F(GlobalConfigTest, SvcApiLogPathIsTakenOnlyWhenTheDirectoryExists) {
  std::filesystem::create_directories(NativePath("c:\\apilogs"));
  SetText("SvcApiLogPath", "c:\\apilogs");
  ASSERT_TRUE(FStore.Read(FReg.get()));
  EXPECT_EQ(FStore.Current().SvcApiLogPath, "c:\\apilogs");
  // Only c:\apilogs was created, so this directory is missing and the read falls back to
  // TracesPath.
  SetText("SvcApiLogPath", "c:\\nowhere");
  ASSERT_TRUE(FStore.Read(FReg.get()));
  EXPECT_EQ(FStore.Current().SvcApiLogPath, FStore.Current().TracesPath);
}

TEST_F(GlobalConfigTest, MissingKeyIsCreatedAndReadsAsDefaults) {
  ASSERT_TRUE(FReg->DeleteKey(kGlobalKey));
  ASSERT_TRUE(FStore.Read(FReg.get()));
  // Read on a missing key creates the key and succeeds with the defaults.
  EXPECT_TRUE(FReg->KeyExists(kGlobalKey));
  EXPECT_TRUE(FStore.Read(nullptr));  // a store that cannot be opened: defaults
  EXPECT_EQ(FStore.Current().WorkPath, "c:\\zevlink\\work");
}

// A listener thread reads the drop path while the worker reloads: it must always
// see one of the two texts whole.
TEST_F(GlobalConfigTest, SnapshotsStayWholeDuringReloads) {
  const std::string a = "c:\\drop\\" + std::string(200, 'a');
  const std::string b = "d:\\other\\" + std::string(300, 'b');
  SetText("SmtpMailDropPath", a);
  ASSERT_TRUE(FStore.Read(FReg.get()));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  // The reader copies the path out of each snapshot in a loop and counts any text that is neither
  // a nor b. The two texts differ in length, so a mix of them would match neither.
  std::thread reader([&] {
    while (!stop) {
      const std::string p = FStore.Snapshot()->SmtpMailDropPath;
      if (p != a && p != b) ++torn;
    }
  });
  for (int i = 0; i < 200; ++i) {
    SetText("SmtpMailDropPath", i % 2 ? a : b);
    // The result of Read is not checked. Each pass flips the stored text while the reader keeps
    // running.
    FStore.Read(FReg.get());
  }
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace zev
