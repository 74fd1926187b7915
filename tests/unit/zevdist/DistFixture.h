// A prepared distributor on a temporary $ZEV_HOME: configuration in the registry,
// start-up done, a stand-in converter, and helpers to drop mail and read the log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "common/ServiceIdentity.h"
#include "common/ServiceLog.h"
#include "common/zevGlobalConfig.h"
#include "zevdist/service/DistribConfig.h"
#include "zevdist/service/distFnc.h"
#include "zevdist/service/distParts.h"
#include "platform/NativePath.h"
#include "platform/HomeRegistry.h"
#include "support/TempHome.h"
#include "support/TestDoubles.h"

namespace zev::test {

class DistFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCurrentService({"ZEVdist", "DIST"});
    FSavedParts = DistParts();
    DistWorker() = {};
    FReg = OpenHomeRegistry();
    FReg->CreateKey(kGlobalKey);
    SetGlobal(RegValue::Dword("ActConfigVersion", 1));
    SetGlobal(RegValue::String("RootPath", "c:\\gw"));
    SetGlobal(RegValue::String("WorkPath", "c:\\gw\\work"));
    SetGlobal(RegValue::String("SmtpMailDropPath", "c:\\drop"));
    SetGlobal(RegValue::Dword("MaxFileSize", 1));
    ConvertResult(0);
  }
  void TearDown() override {
    CleanupDistribution();
    DistParts() = FSavedParts;
    DistWorker() = {};
  }
  void SetGlobal(const RegValue& v) { ASSERT_TRUE(FReg->SetValue(kGlobalKey, v)); }
  // Reads the configuration and runs the start-up preparation.
  void Start() {
    ASSERT_TRUE(ReadGlobalConfig());
    ASSERT_TRUE(ReadDistribConfig());
    std::filesystem::create_directories(NativePath("c:\\drop"));
    ASSERT_TRUE(InitDistribution());
  }
  void ConvertResult(int result) {
    DistParts().ConvertAndSaveMessage = [this, result](const std::string& file) {
      Converted.push_back(file);
      return result;
    };
  }
  std::string Drop(const std::string& name, size_t size = 100) {
    const std::string path = NativePath("c:\\drop\\" + name);
    EXPECT_TRUE(WriteFile(path, std::string(size, 'x')));
    return path;
  }
  static bool Exists(const std::string& configured) {
    return std::filesystem::exists(NativePath(configured));
  }
  // Log messages without their stamp, elapsed and session fields.
  std::vector<std::string> LogMessages() {
    std::vector<std::string> out;
    std::istringstream in(ReadFile(LogFileName("DIST")));
    std::string line;
    while (std::getline(in, line)) {
      line.pop_back();
      size_t pos = 0;
      for (int i = 0; i < 4; ++i) pos = line.find(';', pos) + 1;
      out.push_back(line.substr(pos));
    }
    return out;
  }
  bool Logged(const std::string& message) {
    const auto log = LogMessages();
    return std::find(log.begin(), log.end(), message) != log.end();
  }

  TempHome FHome;
  std::shared_ptr<Registry> FReg;
  TDistParts FSavedParts;
  std::vector<std::string> Converted;
};

}  // namespace zev::test
