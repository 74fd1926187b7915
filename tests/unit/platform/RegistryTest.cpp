/*
 * Exercises Registry, a store of case-insensitive keys and typed values kept in one file under a
 * temporary home. The fixture opens a new store before each test, and the tests drive it through
 * its public calls. They cover lookup in any case, the round trip of each value type, and the
 * exact messages of the typed readers. They also cover transaction rollback, file mode and
 * ownership, refusal of files that are not stores, errors on damaged pages, and writers in
 * separate processes at once. Tests that damage or replace the file first release FReg and reopen
 * it afterwards.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/DamagedStore.h"
#include "support/TempHome.h"

namespace zev {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  // Runs before each test, so every test starts on an empty store; ASSERT here stops the test and
  // prints the message Open left in s.
  void SetUp() override {
    Status s;
    FReg = Registry::Open(FHome / "registry.db", &s);
    ASSERT_TRUE(FReg) << s.message();
  }
  test::TempHome FHome;
  // Tests that copy, damage or rename the file reset this first so no handle is open on it, then
  // reopen it.
  std::unique_ptr<Registry> FReg;
};

TEST_F(RegistryTest, KeysAndValueNamesIgnoreCaseAndKeepTheirSpelling) {
  ASSERT_TRUE(FReg->CreateKey("SOFTWARE\\ZU-Dudazida\\Global"));
  EXPECT_TRUE(FReg->KeyExists("software\\zu-dudazida\\GLOBAL"));
  EXPECT_TRUE(FReg->KeyExists("SOFTWARE\\ZU-Dudazida"));  // parents are created too
  ASSERT_TRUE(FReg->SetValue("software\\zu-dudazida\\global", RegValue::Dword("Debug", 1)));
  EXPECT_EQ(FReg->ReadDword("SOFTWARE\\ZU-Dudazida\\Global", "DEBUG"), 1u);
  // SubKeys lists direct children by the spelling they were created with: "Software" matches
  // "SOFTWARE", and the child comes back as "ZU-Dudazida".
  EXPECT_EQ(FReg->SubKeys("Software"), std::vector<std::string>{"ZU-Dudazida"});
  EXPECT_EQ(FReg->Values("SOFTWARE\\ZU-Dudazida\\Global").at(0).Name, "Debug");
}

TEST_F(RegistryTest, EveryTypeRoundTrips) {
  const std::string key = "SOFTWARE\\T";
  ASSERT_TRUE(FReg->CreateKey(key));
  // Covers quotes, a backslash and non-ASCII text, the largest 32-bit DWORD, type 8 which has no
  // named enumerator, and the empty name used as the default value.
  const std::vector<RegValue> values = {
      RegValue::String("sz", "Grüße \"quoted\" \\ back"),
      RegValue::String("expand", "%SystemRoot%\\x", RegType::ExpandSz),
      RegValue::Dword("dword", 0xFFFFFFFFu),
      RegValue::MultiString("multi", {"one", "zwei", "three"}),
      RegValue::Raw("bin", RegType::Binary, {0x00, 0x01, 0xFF}),
      RegValue::Raw("other", static_cast<RegType>(8), {0x42}),
      RegValue::String("", "the default value"),
  };
  for (const auto& v : values) ASSERT_TRUE(FReg->SetValue(key, v)) << v.Name;
  // Every field is compared, not only the one the type uses, so the unused fields must also read
  // back exactly as written.
  for (const auto& v : values) {
    const auto got = FReg->GetValue(key, v.Name);
    ASSERT_TRUE(got) << v.Name;
    EXPECT_EQ(got->Type, v.Type) << v.Name;
    EXPECT_EQ(got->Text, v.Text) << v.Name;
    EXPECT_EQ(got->Number, v.Number) << v.Name;
    EXPECT_EQ(got->Lines, v.Lines) << v.Name;
    EXPECT_EQ(got->Bytes, v.Bytes) << v.Name;
  }
}

TEST_F(RegistryTest, TypedReadersRaiseOnAbsentOrMismatchedValues) {
  ASSERT_TRUE(FReg->CreateKey("K"));
  ASSERT_TRUE(FReg->SetValue("K", RegValue::String("Debug", "1")));
  ASSERT_TRUE(FReg->SetValue("K", RegValue::Dword("Port", 25)));
  ASSERT_TRUE(FReg->SetValue("K", RegValue::String("Path", "%x%", RegType::ExpandSz)));
  // The REG_SZ "1" is not converted to a number: a type mismatch raises, and so does a missing
  // value, so readers have no silent default.
  EXPECT_THROW(FReg->ReadDword("K", "Debug"), RegistryError);
  EXPECT_THROW(FReg->ReadString("K", "Port"), RegistryError);
  EXPECT_THROW(FReg->ReadDword("K", "Missing"), RegistryError);
  EXPECT_EQ(FReg->ReadString("K", "Path"), "%x%");  // expandable strings read unexpanded
}

// A start-up that stops on a bad value shows this message: it must say which value,
// in which key, and what type it has against what the reader wanted.
TEST_F(RegistryTest, TypedReaderErrorsNameTheValueItsKeyAndTheTypes) {
  const std::string global = "SOFTWARE\\ZU-Dudazida\\Global";
  ASSERT_TRUE(FReg->CreateKey(global));
  ASSERT_TRUE(FReg->SetValue(global, RegValue::String("ZevDistPort", "25")));
  ASSERT_TRUE(FReg->SetValue(global, RegValue::Dword("RootPath", 1)));
  ASSERT_TRUE(FReg->SetValue(global, RegValue::MultiString("TracesPath", {"c:\\x"})));
  ASSERT_TRUE(FReg->SetValue(global, RegValue::String("", "default")));
  const std::string in = " in HKLM\\SOFTWARE\\ZU-Dudazida\\Global";
  // Dword picks ReadDword or ReadString; Message is the whole expected what() text, compared
  // exactly.
  const struct {
    bool Dword;
    std::string Key, Name, Message;
  } cases[] = {
      {true, global, "ZevDistPort", "ZevDistPort" + in + " is a REG_SZ, expected REG_DWORD"},
      {false, global, "RootPath", "RootPath" + in + " is a REG_DWORD, expected REG_SZ"},
      {false, global, "TracesPath", "TracesPath" + in + " is a REG_MULTI_SZ, expected REG_SZ"},
      {true, global, "", "(Default)" + in + " is a REG_SZ, expected REG_DWORD"},
      {true, global, "Missing", "Missing" + in + " does not exist"},
      {false, "SOFTWARE/ZU-Dudazida/Global\\", "Missing", "Missing" + in + " does not exist"},
  };
  // In the last case the key is spelled with slashes and a trailing backslash, yet the message
  // shows it in backslash form, so the key is normalised before it is named.
  for (const auto& c : cases) {
    try {
      if (c.Dword)
        FReg->ReadDword(c.Key, c.Name);
      else
        FReg->ReadString(c.Key, c.Name);
      // Reached only when the reader returned; the catch takes only RegistryError, so an exception
      // of another type escapes and fails the test.
      ADD_FAILURE() << c.Name << " did not raise";
    } catch (const RegistryError& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
  }
}

TEST_F(RegistryTest, WritingIntoAMissingKeyFails) {
  // SetValue does not create the key it writes into, unlike CreateKey, which creates missing
  // parents.
  EXPECT_FALSE(FReg->SetValue("No\\Such\\Key", RegValue::Dword("x", 1)));
  EXPECT_FALSE(FReg->DeleteValue("No\\Such\\Key", "x"));
  EXPECT_FALSE(FReg->DeleteKey("No\\Such\\Key"));
}

TEST_F(RegistryTest, DeleteKeyRemovesTheSubtreeOnly) {
  ASSERT_TRUE(FReg->CreateKey("A\\B\\C"));
  // "A\BB" begins with the text "A\B", so deleting "a\b" must match whole path components and not
  // a string prefix.
  ASSERT_TRUE(FReg->CreateKey("A\\BB"));  // shares a prefix, must survive
  ASSERT_TRUE(FReg->SetValue("A\\B\\C", RegValue::Dword("v", 1)));
  ASSERT_TRUE(FReg->SetValue("A\\BB", RegValue::Dword("v", 2)));
  ASSERT_TRUE(FReg->DeleteKey("a\\b"));
  EXPECT_FALSE(FReg->KeyExists("A\\B\\C"));
  EXPECT_FALSE(FReg->KeyExists("A\\B"));
  EXPECT_EQ(FReg->ReadDword("A\\BB", "v"), 2u);
  ASSERT_TRUE(FReg->CreateKey("A\\B\\C"));
  // Recreating the deleted key shows its old values went with it.
  EXPECT_FALSE(FReg->ValueExists("A\\B\\C", "v"));  // no value resurrects with the key
}

TEST_F(RegistryTest, FailedTransactionKeepsNothing) {
  ASSERT_TRUE(FReg->CreateKey("K"));
  // Transaction runs the callback and undoes every change made inside it when the callback returns
  // an error Status; that Status, message included, is what Transaction returns.
  const Status s = FReg->Transaction([&] {
    FReg->SetValue("K", RegValue::Dword("a", 1));
    FReg->CreateKey("K\\Sub");
    return Status::Error("line 3: bad");
  });
  EXPECT_FALSE(s);
  EXPECT_EQ(s.message(), "line 3: bad");
  EXPECT_FALSE(FReg->ValueExists("K", "a"));
  EXPECT_FALSE(FReg->KeyExists("K\\Sub"));
  // A throw inside the callback also comes back as a failed Status instead of propagating.
  EXPECT_FALSE(FReg->Transaction([]() -> Status { throw std::runtime_error("boom"); }));
}

TEST_F(RegistryTest, StoreIsReadableByItsOwnerOnly) {
  struct stat st {};
  ASSERT_EQ(stat(FReg->Path().c_str(), &st), 0);
  // The mask drops the file-type bits; 0600 is read and write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Root setting values on the service account's state root leaves the store to that
// account, readable by it alone; a store in root's own folder stays root's.
TEST_F(RegistryTest, RootLeavesTheStoreToTheOwnerOfItsFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can create files for another user";
  const std::string folder = FHome / "service-home";
  ASSERT_EQ(mkdir(folder.c_str(), 0750), 0);
  // The folder is handed to uid 65534 so that its owner differs from root, who is running the
  // test.
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  ASSERT_TRUE(Registry::Open(folder + "/registry.db"));
  struct stat st {};
  ASSERT_EQ(stat((folder + "/registry.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // FReg's store sits in a folder root created, so it stays with uid 0.
  ASSERT_EQ(stat(FReg->Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(RegistryTest, OpenReportsAnUnusablePath) {
  Status s;
  // The directory does not exist, so Open fails, and its message must contain the path part.
  EXPECT_FALSE(Registry::Open(FHome / "missing-dir/registry.db", &s));
  EXPECT_NE(s.message().find("missing-dir"), std::string::npos);
}

// Only a missing file becomes a new store. A file that is there but empty (cut to
// nothing) or not a store would otherwise be filled with empty tables, and the
// daemons would run on defaults: each is refused, named, and left as it was.
TEST_F(RegistryTest, OpenMakesOnlyAMissingFileIntoANewStore) {
  const std::string path = FHome / "other.db";
  sqlite3* db = nullptr;
  // Builds a valid database with one unrelated table straight through sqlite3, then keeps its
  // bytes to write back in the third case.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const std::string anotherProgramsDatabase = test::ReadFile(path);
  const struct {
    const char* Name;
    std::string Content, Reason;
  } refused[] = {
      {"empty", "", "the file is empty (0 bytes)"},
      {"text", "[Global]\nArchiveDays=60\n", "file is not a database"},
      {"another program's database", anotherProgramsDatabase, "the file holds no settings tables"},
  };
  // Each case overwrites the same path; rfind at position 0 checks that the message starts with
  // the expected text, and rereading the file shows Open left it unchanged.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(test::WriteFile(path, c.Content));
    Status s;
    EXPECT_FALSE(Registry::Open(path, &s));
    EXPECT_EQ(s.message().rfind("cannot open registry " + path + ": " + c.Reason, 0), 0u)
        << s.message();
    EXPECT_EQ(test::ReadFile(path), c.Content);
  }

  // Programs that start at once on a missing store all open the same one.
  const std::string fresh = FHome / "fresh.db";
  constexpr int kPrograms = 4;
  pid_t children[kPrograms];
  // Four children race to create fresh.db, and each writes its own name p0 to p3 into K; four
  // values appear only if all of them used the same file.
  for (int c = 0; c < kPrograms; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      auto reg = Registry::Open(fresh);
      const bool ok = reg && reg->CreateKey("K") &&
                      reg->SetValue("K", RegValue::Dword("p" + std::to_string(c), 1));
      // _exit ends the child without running the test framework's exit handlers; the exit status
      // alone reports the result.
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(Registry::Open(fresh)->Values("K").size(), size_t{kPrograms});
  // No name containing ".new-" may remain in the home once all the opens are done.
  for (const auto& entry : std::filesystem::directory_iterator(FHome.Path()))
    EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos)
        << entry.path();  // nothing left over from the making
}

// A store that cannot be read is never taken for an absent value: every reader
// raises an error that names the store and what it read, and every change fails.
// Values outside the damage read as before. Another program that holds the write
// lock is no such error: a reader reads the last committed value (WAL).
TEST_F(RegistryTest, AStoreThatCannotBeReadIsAnErrorNamingTheStoreAndTheValue) {
  const std::string global = "SOFTWARE\\ZU-Dudazida\\Global";
  ASSERT_TRUE(FReg->CreateKey(global));
  ASSERT_TRUE(FReg->SetValue(global, RegValue::Dword("ArchiveDays", 60)));
  ASSERT_TRUE(FReg->SetValue(global, RegValue::Dword("Debug", 1)));
  const std::string path = FReg->Path();
  {
    // A second handle on the same file: inside its open transaction FReg still reads the committed
    // 60 without a lock error, and the rollback keeps 60.
    auto writer = Registry::Open(path);
    ASSERT_TRUE(writer);
    EXPECT_TRUE(writer
                    ->Transaction([&] {
                      EXPECT_TRUE(writer->SetValue(global, RegValue::Dword("ArchiveDays", 61)));
                      EXPECT_EQ(FReg->ReadDword(global, "ArchiveDays"), 60u);
                      return Status::Error("rolled back");
                    })
                    .message() == "rolled back");
  }
  const std::string store = " cannot be read from the settings store " + path + ": ";
  const std::string place = "ArchiveDays in HKLM\\" + global;
  const struct {
    test::StoreDamage Damage;
    bool OthersReadable;
  } cases[] = {
      {test::StoreDamage::ValueRowUnreadable, true},
      {test::StoreDamage::PageOverwritten, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(test::StoreDamageName(c.Damage));
    // Closes FReg before copying the file; good.db is renamed back at the end, so each case
    // damages an intact store.
    FReg.reset();
    ASSERT_TRUE(std::filesystem::copy_file(path, FHome / "good.db",
                                           std::filesystem::copy_options::overwrite_existing));
    test::DamageStore(path, c.Damage, global, "ArchiveDays");
    auto reg = Registry::Open(path);
    ASSERT_TRUE(reg);
    // The first three readers target one value and must name it; Values reads the whole key, and
    // its message names "the values of" the key instead, hence the i < 3 test.
    const std::vector<std::function<void()>> readers = {
        [&] { reg->ReadDword(global, "ArchiveDays"); },
        [&] { reg->ValueExists(global, "ArchiveDays"); },
        [&] { reg->GetValue(global, "ArchiveDays"); },
        [&] { reg->Values(global); },
    };
    for (size_t i = 0; i < readers.size(); ++i) {
      try {
        readers[i]();
        ADD_FAILURE() << "reader " << i << " did not raise";
      } catch (const RegistryReadError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(store + "database disk image is malformed"), std::string::npos) << what;
        EXPECT_NE(what.find(i < 3 ? place : "the values of HKLM\\" + global), std::string::npos)
            << what;
      }
    }
    // A change on the damaged store returns false instead of throwing.
    EXPECT_FALSE(reg->SetValue(global, RegValue::Dword("ArchiveDays", 7)));
    if (c.OthersReadable) {
      EXPECT_EQ(reg->ReadDword(global, "Debug"), 1u);
    }
    EXPECT_TRUE(reg->KeyExists(global));  // the keys' pages are whole
    reg.reset();
    std::filesystem::rename(FHome / "good.db", path);
    // Reopens the restored store for the next case and for the fixture.
    FReg = Registry::Open(path);
  }
}

// Two processes writing at once: every write of both must land, none may fail
// with "database is locked".
TEST_F(RegistryTest, TwoProcessesWriteAtOnce) {
  // The key exists before the fork, so the children only add values to it.
  ASSERT_TRUE(FReg->CreateKey("Shared"));
  constexpr int kWrites = 200;
  const std::string path = FReg->Path();
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      auto reg = Registry::Open(path);
      int failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        const std::string name = "p" + std::to_string(c) + "_" + std::to_string(i);
        // A failed open counts as a failure on every write; any failure makes the child exit with
        // 1.
        if (!reg || !reg->SetValue("Shared", RegValue::Dword(name, static_cast<uint32_t>(i))))
          ++failures;
      }
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // 2 × 200 = 400 distinct names, so every write from both processes must have landed.
  EXPECT_EQ(FReg->Values("Shared").size(), 2u * kWrites);
}

}  // namespace
}  // namespace zev
