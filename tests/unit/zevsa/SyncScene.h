// SyncScene: one attendant's world for the tests of the configuration file
// synchronisation - a temporary home with its config folder, a clock stopped at
// noon, the cluster stub, the log, and helpers to shape local files and documents.
// Header-only; the test's thread only.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ElasticSearchDAL.h"
#include "common/ServiceLog.h"
#include "common/ksLib2.h"
#include "common/zevGlobalConfig.h"
#include "platform/NativePath.h"
#include "support/ElasticStub.h"
#include "support/TempHome.h"
#include "support/TestDoubles.h"
#include "support/TestLog.h"
#include "zevsa/ConfigSync.h"
#include "zevsa/PassBudget.h"

namespace zev::test {

using Lines = std::vector<std::string>;

inline constexpr const char* kConfigDir = "c:\\zevlink\\config";
// Two versions of a configuration file; both longer than 9 characters.
inline const std::string kOld = "[Gateway]\r\nMode=1\r\n";
inline const std::string kNew = "[Gateway]\r\nMode=2\r\nRetry=5\r\n";

// The test clock's moment; file and document times count back from it.
inline TimePoint Noon() { return FromLocalTime(2024, 3, 1, 12, 0, 0); }

// The hash a document holds for text; a document without content has none.
inline std::string Hash(const std::string& text) { return text.empty() ? "" : Md5Hex(text); }

// The log form of a file's path.
inline std::string Shown(const std::string& name) { return std::string(kConfigDir) + "\\" + name; }

inline void SetModified(const std::string& path, TimePoint t) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const timespec times[2] = {{0, UTIME_OMIT}, {ns / 1000000000, ns % 1000000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// One attendant's world: a temporary home with its config folder, a clock stopped at
// noon, the cluster stub, the log and the synchronisation (its budget as given).
class SyncScene {
 public:
  explicit SyncScene(std::chrono::milliseconds budget = kPassBudget) : Sync(budget) {
    Global = *DefaultGlobalConfig();
    Global.ConfigPath = kConfigDir;
    Global.ELSConnectUrl = Cluster.Url();
    ForceDirectories(NativePath(kConfigDir));
  }

  std::string Local(const std::string& name) const { return NativePath(Shown(name)); }
  void PutLocal(const std::string& name, const std::string& text, TimePoint written) {
    ASSERT_TRUE(WriteFile(Local(name), text));
    SetModified(Local(name), written);
  }
  std::optional<std::string> LocalText(const std::string& name) const {
    if (!std::filesystem::exists(Local(name))) return std::nullopt;
    return ReadFile(Local(name));
  }

  // Stores a document for name as an upload would; text "" gives one without content.
  void PutRemote(const std::string& name, const std::string& text, TimePoint lastAct) {
    TConfigFile doc;
    if (!text.empty()) {
      const std::string seed = Home / "seed/file";
      ASSERT_TRUE(WriteFile(seed, text));
      ASSERT_TRUE(doc.LoadFromFile(seed));
    }
    doc.FileName = name;
    doc.FileId = Md5Hex(name);
    doc.FileLastAct = lastAct;
    Cluster.Put(kConfigIndexWrite, "configFiles", doc.FileId, doc.ToJson());
  }
  // Stores a document for name holding text, with the hash a Windows node computed
  // for it.
  void PutRemoteFromWindows(const std::string& name, const std::string& text,
                            const std::string& windowsHash, TimePoint lastAct) {
    PutRemote(name, text, lastAct);
    nlohmann::json doc = RemoteFile(name);
    doc["FileHash"] = windowsHash;
    Cluster.Put(kConfigIndexWrite, "configFiles", Md5Hex(name), doc.dump());
  }
  // The documents the cluster holds now.
  std::vector<ElasticStub::Document> Remote() const { return Cluster.Documents(kConfigIndexRead); }
  // The source of the document stored for name; an empty object when there is none.
  nlohmann::json RemoteFile(const std::string& name) const {
    for (const auto& doc : Remote())
      if (doc.Id == Md5Hex(name)) return doc.Source;
    return nlohmann::json::object();
  }

  // One round: passes until the listed files are through (a slow machine may need
  // more than one); the log lines they wrote.
  Lines Pass() {
    do EXPECT_TRUE(Sync.SyncConfigFiles(Global));
    while (Sync.Pending());
    return Fresh();
  }
  // One pass only, and its lines.
  Lines OnePass(const TStopAsked& stopAsked = {}) {
    EXPECT_TRUE(Sync.SyncConfigFiles(Global, stopAsked));
    return Fresh();
  }
  // The log lines since the last look.
  Lines Fresh() {
    const Lines all = LogMessages(*Log);
    Lines fresh(all.begin() + static_cast<std::ptrdiff_t>(FSeen), all.end());
    FSeen = all.size();
    return fresh;
  }

  TempHome Home;
  ManualClock Clock{Noon()};
  ElasticStub Cluster;
  std::unique_ptr<TestLog> Log = OpenTestLog();
  TGlobalConfig Global;
  TConfigSync Sync;

 private:
  size_t FSeen = 0;
};

// The four lines that show a local and a remote version that differ.
inline Lines Compared(const std::string& localText, TimePoint localTime,
                      const std::string& remoteText, TimePoint remoteTime) {
  auto shown = [](TimePoint t) { return FormatLogDateTime("dd.mm.yyyy hh:nn:ss", ToLocalTime(t)); };
  return {"1: Local  Hash: " + Md5Hex(localText), "1: Remote Hash: " + Hash(remoteText),
          "1: Local  Time: " + shown(localTime), "1: Remote Time: " + shown(remoteTime)};
}

}  // namespace zev::test
