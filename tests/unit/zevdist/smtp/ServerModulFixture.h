// ServerModulFixture: the integrated SMTP listener running in-process on a free
// loopback port, in a temporary $ZEV_HOME whose registry sets the drop directory
// ("c:\drop") and MaxFileSize 1 (a message limit of 10240 bytes). Helpers list
// and read the drop directory. Header-only: only the listener's tests use it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/zevGlobalConfig.h"
#include "zevdist/smtp/uServerModule.h"
#include "platform/NativePath.h"
#include "platform/HomeRegistry.h"
#include "support/Daemon.h"
#include "support/SmtpPeer.h"
#include "support/TempHome.h"

namespace zev::test {

class ServerModulFixture : public ::testing::Test {
 protected:
  static constexpr int64_t kSizeLimit = 10240;  // ten times MaxFileSize 1 kilobyte

  void SetUp() override {
    FReg = OpenHomeRegistry();
    ASSERT_TRUE(FReg);
    FReg->CreateKey(kGlobalKey);
    ASSERT_TRUE(FReg->SetValue(kGlobalKey, RegValue::String("SmtpMailDropPath", "c:\\drop")));
    ASSERT_TRUE(FReg->SetValue(kGlobalKey, RegValue::Dword("MaxFileSize", 1)));
    ASSERT_TRUE(FConfig.Read(FReg.get()));
    std::filesystem::create_directories(DropDir());
  }
  void TearDown() override { FModul.reset(); }

  // Starts a module on a free port of 127.0.0.1.
  void Start(std::chrono::milliseconds idleTimeout = std::chrono::seconds(10)) {
    FModul = std::make_unique<TServerModul>(FConfig.Source(), idleTimeout);
    FModul->Activate(0, "127.0.0.1");
  }
  uint16_t Port() const { return FModul->Port(); }

  static std::string DropDir() { return NativePath("c:\\drop"); }
  // Names in the drop directory, sorted.
  static std::vector<std::string> DropFiles() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(DropDir(), ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The content of the one file in the drop directory, which must be an ".eml".
  static std::string OnlyMail() {
    const auto names = DropFiles();
    EXPECT_EQ(names.size(), 1u);
    if (names.size() != 1 || !names[0].ends_with(".eml")) return "<no single .eml>";
    return ReadFile(DropDir() + "/" + names[0]);
  }
  // The lines the listener puts in front of a message from this machine.
  static std::string Head(const std::vector<std::string>& recipients) {
    std::string head;
    for (const auto& r : recipients) head += "x-receiver: " + r + "\r\n";
    return head + "x-remote-ip: 127.0.0.1\r\n";
  }
  // Greeting read, EHLO sent; the peer is ready for MAIL.
  std::unique_ptr<SmtpPeer> Greeted() {
    auto peer = std::make_unique<SmtpPeer>(Port());
    EXPECT_EQ(SmtpPeer::Code(peer->Reply()), 220);
    EXPECT_EQ(SmtpPeer::Code(peer->Command("EHLO client.test")), 250);
    return peer;
  }

  TempHome FHome;
  std::shared_ptr<Registry> FReg;
  TGlobalConfigStore FConfig;
  std::unique_ptr<TServerModul> FModul;
};

}  // namespace zev::test
