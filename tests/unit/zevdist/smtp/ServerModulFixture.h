// ServerModulFixture: the integrated SMTP listener running in-process on a free
// loopback port, in a temporary $ZEV_HOME whose registry sets the drop directory
// ("c:\drop") and MaxFileSize 1 (a mail file of at most 1024 bytes). The listener
// reads the configuration from the fixture's own source, which starts as that
// registry's record and which a test may change (Configure). Helpers list and read
// the drop directory; the listener's notices are kept (Notices). Header-only: only
// the listener's tests use it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/zevGlobalConfig.h"
#include "platform/NativePath.h"
#include "platform/HomeRegistry.h"
#include "support/Daemon.h"
#include "support/SmtpPeer.h"
#include "support/TempHome.h"
#include "zevdist/smtp/SmtpServer.h"
#include "zevdist/smtp/uServerModule.h"

namespace zev::test {

class ServerModulFixture : public ::testing::Test {
 protected:
  static constexpr int64_t kSizeLimit = 1024;  // MaxFileSize 1 kilobyte

  void SetUp() override {
    FReg = OpenHomeRegistry();
    ASSERT_TRUE(FReg);
    FReg->CreateKey(kGlobalKey);
    ASSERT_TRUE(FReg->SetValue(kGlobalKey, RegValue::String("SmtpMailDropPath", "c:\\drop")));
    ASSERT_TRUE(FReg->SetValue(kGlobalKey, RegValue::Dword("MaxFileSize", 1)));
    TGlobalConfigStore store;
    ASSERT_TRUE(store.Read(FReg.get()));
    FConfig = store.Snapshot();
    std::filesystem::create_directories(DropDir());
  }
  void TearDown() override { FModul.reset(); }

  // The listener's configuration source: the fixture's record of the moment.
  TGlobalConfigSource Source() {
    return [this] {
      std::lock_guard lock(FConfigLock);
      return FConfig;
    };
  }
  // Changes the record the listener reads from now on.
  void Configure(const std::function<void(TGlobalConfig&)>& change) {
    std::lock_guard lock(FConfigLock);
    auto next = std::make_shared<TGlobalConfig>(*FConfig);
    change(*next);
    FConfig = std::move(next);
  }

  // Starts a module on a free port of 127.0.0.1; errorDelayStep as the listener's
  // (TSmtpSessionLimits).
  void Start(std::chrono::milliseconds idleTimeout = std::chrono::seconds(10),
             std::chrono::milliseconds errorDelayStep = std::chrono::seconds(1)) {
    FModul = std::make_unique<TServerModul>(Source(), TListenerFailureHandler(), idleTimeout);
    FModul->SetNoticeHandler([this](const std::string& text) {
      std::lock_guard lock(FNoticeLock);
      FNotices.push_back(text);
    });
    FModul->IdSMTPServer->SetErrorDelayStep(errorDelayStep);
    FModul->Activate(0, "127.0.0.1");
  }
  // The listener's notices so far.
  std::vector<std::string> Notices() {
    std::lock_guard lock(FNoticeLock);
    return FNotices;
  }
  // Waits until a notice that contains text came.
  bool Noticed(const std::string& text) {
    return WaitUntil(
        [&] {
          const auto all = Notices();
          return std::any_of(all.begin(), all.end(),
                             [&](const std::string& n) { return n.find(text) != std::string::npos; });
        },
        std::chrono::seconds(5));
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
  // One whole transaction on a greeted peer, data already dot-stuffed; the code of
  // the reply to the data (0 when a step before it failed).
  static int Deliver(SmtpPeer& peer, const std::string& recipient, const std::string& data) {
    if (SmtpPeer::Code(peer.Command("MAIL FROM:<s@x.test>")) != 250 ||
        SmtpPeer::Code(peer.Command("RCPT TO:<" + recipient + ">")) != 250 ||
        SmtpPeer::Code(peer.Command("DATA")) != 354 || !peer.Send(data + ".\r\n"))
      return 0;
    return SmtpPeer::Code(peer.Reply());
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
  std::mutex FConfigLock;
  std::shared_ptr<const TGlobalConfig> FConfig;  // guarded by FConfigLock
  std::mutex FNoticeLock;
  std::vector<std::string> FNotices;  // guarded by FNoticeLock
  std::unique_ptr<TServerModul> FModul;
};

}  // namespace zev::test
