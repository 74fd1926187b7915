// A distributor object on a temporary $ZEV_HOME: configuration in the registry,
// start-up done by Start(), stand-ins for the conversion and the cluster store,
// and helpers to drop mail and read the log. Each Start() builds a new object, as
// a service start would.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "common/ksLib2.h"
#include "platform/HomeRegistry.h"
#include "platform/NativePath.h"
#include "support/DaemonProbe.h"
#include "support/TempHome.h"
#include "support/TestDoubles.h"
#include "zevdist/convert/MailConvert.h"
#include "zevdist/service/Distributor.h"

namespace zev::test {

// What the worker calls, replaceable by a test at any time (also after Start).
struct TStandIns {
  std::function<int(const std::string& mailFile)> ConvertAndSaveMessage;
  std::function<std::string()> ClusterHealth = [] { return std::string("ERROR: none"); };
  std::function<std::string()> CheckIndexes = [] { return std::string("ERROR: none"); };
  std::function<bool()> ConfigIndexPresent = [] { return false; };
  std::function<std::vector<std::string>()> ClusterNodes = [] {
    return std::vector<std::string>{};
  };
  std::function<bool(const TMessageES&)> SaveWorkDocument;
};

class DistFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    FReg = OpenHomeRegistry();
    FReg->CreateKey(kGlobalKey);
    SetGlobal(RegValue::Dword("ActConfigVersion", 1));
    SetGlobal(RegValue::String("RootPath", "c:\\gw"));
    SetGlobal(RegValue::String("WorkPath", "c:\\gw\\work"));
    SetGlobal(RegValue::String("SmtpMailDropPath", "c:\\drop"));
    SetGlobal(RegValue::Dword("MaxFileSize", 1));
    // A console port of its own: tests run side by side, and a console that cannot
    // listen is reported with an event the tests would count.
    SetGlobal(RegValue::String("ZevDistPort", std::to_string(test::FreeLoopbackPort())));
    ConvertResult(0);
  }
  void TearDown() override { CleanupDistribution(); }
  void SetGlobal(const RegValue& v) { ASSERT_TRUE(FReg->SetValue(kGlobalKey, v)); }

  // Parts that call the stand-ins; UseRealConversion() puts the real one in.
  TDistParts Parts() {
    TDistParts p = DefaultDistParts();
    if (!FRealConversion)
      p.Convert = [this](const std::string& file, const TConvertContext&) {
        return static_cast<TConvertResult>(FStandIns.ConvertAndSaveMessage(file));
      };
    p.ClusterHealth = [this] { return FStandIns.ClusterHealth(); };
    p.CheckIndexes = [this] { return FStandIns.CheckIndexes(); };
    p.ConfigIndexPresent = [this] { return FStandIns.ConfigIndexPresent(); };
    p.ClusterNodes = [this] { return FStandIns.ClusterNodes(); };
    p.SaveWorkDocument = [this](const TMessageES& doc) { return FStandIns.SaveWorkDocument(doc); };
    return p;
  }
  void UseRealConversion() { FRealConversion = true; }

  // Builds the distributor, reads the configuration and runs the start-up.
  void Start() {
    ASSERT_TRUE(Build()->ReadConfig());
    std::filesystem::create_directories(NativePath("c:\\drop"));
    ASSERT_TRUE(Dist->InitDistribution());
  }
  TDistributor* Build() {
    CleanupDistribution();
    Dist.reset();
    // The clock in force: a test that made a manual clock hands that one in.
    Dist = std::make_unique<TDistributor>(Platform{CurrentClock(), Sink, FReg}, Parts());
    return Dist.get();
  }
  int ProcessNextMailFile() { return static_cast<int>(Dist->ProcessNextMailFile()); }
  void CleanupDistribution() {
    if (Dist) Dist->CleanupDistribution();
  }
  TStandIns& DistParts() { return FStandIns; }
  // The real conversion of one file with the started distributor's settings.
  int ConvertNow(const std::string& mailFile) {
    int sequence = 0;
    const TConvertContext context{std::make_shared<const TGlobalConfig>(Dist->Config()),
                                  Dist->DistConfig(), Dist->Rules(), sequence,
                                  [](const TMessageES&) { return true; }, LocalAddress()};
    return static_cast<int>(ConvertAndSaveMessage(mailFile, context));
  }
  void ConvertResult(int result) {
    FStandIns.ConvertAndSaveMessage = [this, result](const std::string& file) {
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
    std::istringstream in(ReadFile(Dist->Log().FileName()));
    std::string line;
    while (std::getline(in, line)) {
      line.pop_back();
      size_t pos = 0;
      for (int i = 0; i < 4; ++i) pos = line.find(';', pos) + 1;
      out.push_back(line.substr(pos));
    }
    return out;
  }
  // Whether the message was logged as line mark or later (see LogMessages().size()).
  bool Logged(const std::string& message, size_t mark = 0) {
    const auto log = LogMessages();
    return std::find(log.begin() + static_cast<std::ptrdiff_t>(std::min(mark, log.size())),
                     log.end(), message) != log.end();
  }

  TempHome FHome;
  std::shared_ptr<Registry> FReg;
  RecordingEventSink Sink;
  TStandIns FStandIns;
  bool FRealConversion = false;
  std::vector<std::string> Converted;
  std::unique_ptr<TDistributor> Dist;
};

}  // namespace zev::test
