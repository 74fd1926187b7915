// A mail decoder on a temporary $ZEV_HOME: configuration in the registry, the
// distributor's log open, the fixture mails of tests/fixtures/mail at hand, and
// readers for the log and the attachment directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>

#include "common/ServiceLog.h"
#include "common/zevGlobalConfig.h"
#include "zevdist/service/DistribConfig.h"
#include "zevdist/decoder/zevMIME.h"
#include "platform/NativePath.h"
#include "platform/HomeRegistry.h"
#include "support/TempHome.h"
#include "support/TestLog.h"

namespace zev::test {

// The path of a fixture mail.
inline std::string MailFixture(const std::string& name) {
  return std::string(ZEV_FIXTURE_DIR) + "/mail/" + name;
}

class MailDecoderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    FReg = OpenHomeRegistry();
    FReg->CreateKey(kGlobalKey);
    FReg->CreateKey(kDistribKey);
    SetGlobal(RegValue::String("TracesPath", "c:\\logs"));
    SetGlobal(RegValue::String("AttachmentPath", "c:\\att"));
    SetGlobal(RegValue::Dword("Debug", 1));
    SetGlobal(RegValue::Dword("FileRetryMax", 0));
    SetGlobal(RegValue::Dword("FileRetryWait", 0));
    std::filesystem::create_directories(NativePath("c:\\logs"));
    std::filesystem::create_directories(NativePath("c:\\att"));
    FLog = std::make_unique<TestLog>("DIST", true);
    ReadConfig();
    ASSERT_TRUE(OpenLog());
  }

  void SetGlobal(const RegValue& v) { ASSERT_TRUE(FReg->SetValue(kGlobalKey, v)); }
  void SetDistrib(const RegValue& v) { ASSERT_TRUE(FReg->SetValue(kDistribKey, v)); }
  void ReadConfig() {
    ASSERT_TRUE(FLog->Reload());
    ASSERT_TRUE(ReadDistribConfig(FReg.get(), FDist));
  }
  // A handler with the settings as the distributor hands them over.
  TMailHandler NewHandler() {
    TMailHandler mail;
    mail.Settings = {FLog->Config.Snapshot(), FDist};
    return mail;
  }

  // A copy of a fixture mail in the drop directory, in its configured form.
  std::string Drop(const std::string& name) {
    EXPECT_TRUE(WriteFile(NativePath("c:\\drop\\" + name), ReadFile(MailFixture(name))));
    return "c:\\drop\\" + name;
  }
  // Decodes a fixture mail with a fresh handler.
  TMailHandler Decode(const std::string& name, bool saveAttach, bool* result = nullptr) {
    TMailHandler mail = NewHandler();
    mail.bSaveAttach = saveAttach;
    const bool ok = mail.DecodeMessage(Drop(name));
    if (result) *result = ok;
    return mail;
  }

  // Log messages without their stamp, elapsed and session fields.
  std::vector<std::string> LogMessages() {
    std::vector<std::string> out;
    std::istringstream in(ReadFile(FLog->Log.FileName()));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t pos = 0;
      for (int i = 0; i < 4 && pos != std::string::npos; ++i) pos = line.find(';', pos) + 1;
      out.push_back(line.substr(pos));
    }
    return out;
  }
  bool Logged(const std::string& message) {
    const auto log = LogMessages();
    return std::find(log.begin(), log.end(), message) != log.end();
  }
  size_t LoggedCount(const std::string& prefix) {
    const auto log = LogMessages();
    return std::count_if(log.begin(), log.end(),
                         [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
  }
  // Names of the entries of the attachment directory, sorted; its "tmp" folder,
  // where files are made, is left out.
  static std::vector<std::string> AttachmentFiles() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(NativePath("c:\\att")))
      if (!IsTmpFolder(e)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static bool IsTmpFolder(const std::filesystem::directory_entry& e) {
    return e.is_directory() && e.path() == std::filesystem::path(NativePath("c:\\att\\tmp"));
  }
  // Files below the temporary home other than attachments directly in the
  // attachment directory, the logs, the drop directory and the registry (files
  // left in the attachment directory's "tmp" folder count).
  std::vector<std::string> FilesOutsideAttachments() const {
    namespace fs = std::filesystem;
    const fs::path att = NativePath("c:\\att"), logs = NativePath("c:\\logs"),
                   drop = NativePath("c:\\drop");
    std::vector<std::string> stray;
    for (const auto& e : fs::recursive_directory_iterator(FHome.Path())) {
      const fs::path parent = e.path().parent_path();
      if (e.is_directory() && parent == att && !IsTmpFolder(e)) stray.push_back(e.path().string());
      if (e.is_directory() || parent == att || parent == logs) continue;
      if (e.path().string().rfind(drop.string(), 0) == 0) continue;
      if (e.path().filename().string().rfind("registry.db", 0) == 0) continue;
      stray.push_back(e.path().string());
    }
    return stray;
  }
  // A saved name without its "[" stamp digits "]" prefix; "" when it has none.
  static std::string WithoutPrefix(const std::string& saved) {
    const size_t close = saved.find(']');
    if (saved.empty() || saved[0] != '[' || close != 21) return {};
    for (size_t i = 1; i < close; ++i)
      if (!std::isdigit(static_cast<unsigned char>(saved[i]))) return {};
    return saved.substr(close + 1);
  }

  TempHome FHome;
  std::shared_ptr<Registry> FReg;
  std::unique_ptr<TestLog> FLog;
  TDistribConfig FDist;
};

}  // namespace zev::test
