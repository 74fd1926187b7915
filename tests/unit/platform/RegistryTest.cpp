#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TempHome.h"

namespace zev {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Status s;
    FReg = Registry::Open(FHome / "registry.db", &s);
    ASSERT_TRUE(FReg) << s.message();
  }
  test::TempHome FHome;
  std::unique_ptr<Registry> FReg;
};

TEST_F(RegistryTest, KeysAndValueNamesIgnoreCaseAndKeepTheirSpelling) {
  ASSERT_TRUE(FReg->CreateKey("SOFTWARE\\ZU-Dudazida\\Global"));
  EXPECT_TRUE(FReg->KeyExists("software\\zu-dudazida\\GLOBAL"));
  EXPECT_TRUE(FReg->KeyExists("SOFTWARE\\ZU-Dudazida"));  // parents are created too
  ASSERT_TRUE(FReg->SetValue("software\\zu-dudazida\\global", RegValue::Dword("Debug", 1)));
  EXPECT_EQ(FReg->ReadDword("SOFTWARE\\ZU-Dudazida\\Global", "DEBUG"), 1u);
  EXPECT_EQ(FReg->SubKeys("Software"), std::vector<std::string>{"ZU-Dudazida"});
  EXPECT_EQ(FReg->Values("SOFTWARE\\ZU-Dudazida\\Global").at(0).Name, "Debug");
}

TEST_F(RegistryTest, EveryTypeRoundTrips) {
  const std::string key = "SOFTWARE\\T";
  ASSERT_TRUE(FReg->CreateKey(key));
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
  for (const auto& c : cases) {
    try {
      if (c.Dword)
        FReg->ReadDword(c.Key, c.Name);
      else
        FReg->ReadString(c.Key, c.Name);
      ADD_FAILURE() << c.Name << " did not raise";
    } catch (const RegistryError& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
  }
}

TEST_F(RegistryTest, WritingIntoAMissingKeyFails) {
  EXPECT_FALSE(FReg->SetValue("No\\Such\\Key", RegValue::Dword("x", 1)));
  EXPECT_FALSE(FReg->DeleteValue("No\\Such\\Key", "x"));
  EXPECT_FALSE(FReg->DeleteKey("No\\Such\\Key"));
}

TEST_F(RegistryTest, DeleteKeyRemovesTheSubtreeOnly) {
  ASSERT_TRUE(FReg->CreateKey("A\\B\\C"));
  ASSERT_TRUE(FReg->CreateKey("A\\BB"));  // shares a prefix, must survive
  ASSERT_TRUE(FReg->SetValue("A\\B\\C", RegValue::Dword("v", 1)));
  ASSERT_TRUE(FReg->SetValue("A\\BB", RegValue::Dword("v", 2)));
  ASSERT_TRUE(FReg->DeleteKey("a\\b"));
  EXPECT_FALSE(FReg->KeyExists("A\\B\\C"));
  EXPECT_FALSE(FReg->KeyExists("A\\B"));
  EXPECT_EQ(FReg->ReadDword("A\\BB", "v"), 2u);
  ASSERT_TRUE(FReg->CreateKey("A\\B\\C"));
  EXPECT_FALSE(FReg->ValueExists("A\\B\\C", "v"));  // no value resurrects with the key
}

TEST_F(RegistryTest, FailedTransactionKeepsNothing) {
  ASSERT_TRUE(FReg->CreateKey("K"));
  const Status s = FReg->Transaction([&] {
    FReg->SetValue("K", RegValue::Dword("a", 1));
    FReg->CreateKey("K\\Sub");
    return Status::Error("line 3: bad");
  });
  EXPECT_FALSE(s);
  EXPECT_EQ(s.message(), "line 3: bad");
  EXPECT_FALSE(FReg->ValueExists("K", "a"));
  EXPECT_FALSE(FReg->KeyExists("K\\Sub"));
  EXPECT_FALSE(FReg->Transaction([]() -> Status { throw std::runtime_error("boom"); }));
}

TEST_F(RegistryTest, StoreIsReadableByItsOwnerOnly) {
  struct stat st {};
  ASSERT_EQ(stat(FReg->Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Root setting values on the service account's state root leaves the store to that
// account, readable by it alone; a store in root's own folder stays root's.
TEST_F(RegistryTest, RootLeavesTheStoreToTheOwnerOfItsFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can create files for another user";
  const std::string folder = FHome / "service-home";
  ASSERT_EQ(mkdir(folder.c_str(), 0750), 0);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  ASSERT_TRUE(Registry::Open(folder + "/registry.db"));
  struct stat st {};
  ASSERT_EQ(stat((folder + "/registry.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(FReg->Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(RegistryTest, OpenReportsAnUnusablePath) {
  Status s;
  EXPECT_FALSE(Registry::Open(FHome / "missing-dir/registry.db", &s));
  EXPECT_NE(s.message().find("missing-dir"), std::string::npos);
}

// Two processes writing at once: every write of both must land, none may fail
// with "database is locked".
TEST_F(RegistryTest, TwoProcessesWriteAtOnce) {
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
  EXPECT_EQ(FReg->Values("Shared").size(), 2u * kWrites);
}

}  // namespace
}  // namespace zev
