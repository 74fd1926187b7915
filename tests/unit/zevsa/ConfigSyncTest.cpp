// The configuration file synchronisation file by file: what each listed file leads
// to, uploads and downloads, names and folders (SyncScene.h).
#include "zevsa/ConfigSync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "SyncScene.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test;

// Every outcome for one listed file. Ages count back from the clock's noon; a local
// text of nullopt means no local file, a remote text of "" a document without content.
TEST(ConfigSyncTest, EachListedFileIsDownloadedUploadedOrLeftAlone) {
  const std::string name = "gateway.ini";
  const Lines uploaded = {"Upload newer file version to cluster: " + Shown(name)};
  const Lines downloaded = {"Download newer file version from cluster: " + Shown(name)};
  const struct {
    const char* Case;
    std::optional<std::string> LocalText;
    std::chrono::seconds LocalAge;
    std::string RemoteText;
    std::chrono::seconds RemoteAge;
    bool Differ;  // the four comparison lines come first
    Lines Logged;
    std::optional<std::string> LocalAfter;
    std::string RemoteAfter;
  } rows[] = {
      // clang-format off
      {"missing here, no content in the cluster", std::nullopt, 0s, "", 1h, false,
       {"No file content to download from cluster (file does not exists clusterwide!)"},
       std::nullopt, ""},
      {"missing here", std::nullopt, 0s, kNew, 1h, false,
       {"Download and update file: " + Shown(name)}, kNew, kNew},
      {"9 characters here cannot be loaded", "[Gateway]", 5min, kNew, 1h, false,
       {"Error: Could not load file " + Shown(name) +
        " from local disk (perhaps the file is corrupt)!"},
       "[Gateway]", kNew},
      {"equal, local later", kNew, 5min, kNew, 1h, false, {}, kNew, kNew},
      {"equal, local earlier", kNew, 1h, kNew, 5min, false, {}, kNew, kNew},
      {"local later and settled", kNew, 5min, kOld, 1h, true, uploaded, kNew, kNew},
      {"local later, settled a second ago", kNew, 61s, kOld, 1h, true, uploaded, kNew, kNew},
      {"local later, changed 10 s ago", kNew, 10s, kOld, 1h, true,
       {"File change < 1 minute, waiting to upload"}, kNew, kOld},
      {"local later, changed a minute ago", kNew, 60s, kOld, 1h, true,
       {"File change < 1 minute, waiting to upload"}, kNew, kOld},
      {"local earlier", kOld, 1h, kNew, 5min, true, downloaded, kNew, kNew},
      {"same time", kOld, 5min, kNew, 5min, true, downloaded, kNew, kNew},
      // A document without content never costs the local file; a newer local file fills it.
      {"no content in the cluster, local earlier", kOld, 1h, "", 5min, true, downloaded, kOld, ""},
      {"no content in the cluster, local later", kNew, 5min, "", 1h, true, uploaded, kNew, kNew},
      // clang-format on
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    SyncScene scene;
    const TimePoint localTime = Noon() - row.LocalAge, remoteTime = Noon() - row.RemoteAge;
    if (row.LocalText) scene.PutLocal(name, *row.LocalText, localTime);
    scene.PutRemote(name, row.RemoteText, remoteTime);

    Lines expected =
        row.Differ ? Compared(*row.LocalText, localTime, row.RemoteText, remoteTime) : Lines{};
    expected.insert(expected.end(), row.Logged.begin(), row.Logged.end());
    EXPECT_EQ(scene.Pass(), expected);
    EXPECT_EQ(scene.LocalText(name), row.LocalAfter);
    EXPECT_EQ(scene.RemoteFile(name).value("FileHash", "?"), Hash(row.RemoteAfter));
    EXPECT_EQ(scene.Remote().size(), 1u);
  }
}

// An upload replaces the cluster's document: its content, hash and time become the
// local file's, and the next pass finds nothing to do.
TEST(ConfigSyncTest, UploadGivesTheClusterTheLocalVersion) {
  SyncScene scene;
  const TimePoint written = FromLocalTime(2024, 3, 1, 11, 55, 0);
  scene.PutLocal("rules.txt", kNew, written);
  scene.PutRemote("rules.txt", kOld, FromLocalTime(2024, 2, 28, 9, 30, 15));

  EXPECT_EQ(scene.Pass(),
            (Lines{
                "1: Local  Hash: " + Md5Hex(kNew),
                "1: Remote Hash: " + Md5Hex(kOld),
                "1: Local  Time: 01.03.2024 11:55:00",
                "1: Remote Time: 28.02.2024 09:30:15",
                "Upload newer file version to cluster: c:\\zevlink\\config\\rules.txt",
            }));
  const auto remote = scene.Remote();
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_EQ(remote[0].Id, Md5Hex("rules.txt"));
  EXPECT_EQ(remote[0].Source.value("FileName", ""), "rules.txt");
  EXPECT_EQ(remote[0].Source.value("FileHash", ""), Md5Hex(kNew));
  EXPECT_EQ(XsTextToDateTime(remote[0].Source.value("FileLastAct", "")), written);

  // The cluster's copy written back is the local text, byte for byte.
  fs::remove(scene.Local("rules.txt"));
  EXPECT_EQ(scene.Pass(), (Lines{"Download and update file: c:\\zevlink\\config\\rules.txt"}));
  EXPECT_EQ(scene.LocalText("rules.txt"), kNew);
  EXPECT_EQ(scene.Pass(), Lines{});
}

// A file saved a moment ago waits until it has been left alone for a minute; the
// pass that finds it settled uploads it, and the one after that has nothing to do.
TEST(ConfigSyncTest, FreshEditIsUploadedOnceSettled) {
  SyncScene scene;
  const TimePoint edited = Noon() - 10s;
  scene.PutLocal("gateway.ini", kNew, edited);
  scene.PutRemote("gateway.ini", kOld, Noon() - 1h);
  const Lines compared = Compared(kNew, edited, kOld, Noon() - 1h);
  Lines waiting = compared;
  waiting.push_back("File change < 1 minute, waiting to upload");
  Lines uploading = compared;
  uploading.push_back("Upload newer file version to cluster: " + Shown("gateway.ini"));

  EXPECT_EQ(scene.Pass(), waiting);
  scene.Clock.Advance(50s);  // changed exactly a minute ago
  EXPECT_EQ(scene.Pass(), waiting);
  EXPECT_EQ(scene.RemoteFile("gateway.ini").value("FileHash", ""), Md5Hex(kOld));
  scene.Clock.Advance(1s);
  EXPECT_EQ(scene.Pass(), uploading);
  EXPECT_EQ(scene.RemoteFile("gateway.ini").value("FileHash", ""), Md5Hex(kNew));
  EXPECT_EQ(scene.Pass(), Lines{});
}

// Bytes that Windows-1252 leaves undefined are hashed as a Windows node hashes
// them, so a file that holds them matches its document and is not synced again,
// whichever copy is newer.
TEST(ConfigSyncTest, FileWithBytesUndefinedInTheCodePageMatchesAWindowsNodesHash) {
  const std::string text = "[Gateway]\r\nMarks=\x81\x8D\x8F\x90\x9D\r\n";
  const std::string windowsHash = "95891371CD77AC73641188BEB1FF5A58";  // MD5 of the bytes
  for (const std::chrono::seconds localAge : {5min, 120min}) {
    SCOPED_TRACE(localAge.count());
    SyncScene scene;
    scene.PutLocal("gateway.ini", text, Noon() - localAge);
    scene.PutRemoteFromWindows("gateway.ini", text, windowsHash, Noon() - 1h);
    EXPECT_EQ(scene.Pass(), Lines{});
    EXPECT_EQ(scene.RemoteFile("gateway.ini").value("FileHash", ""), windowsHash);
    EXPECT_EQ(scene.LocalText("gateway.ini"), text);
  }
}

// An upload the cluster refuses is made again by the next pass.
TEST(ConfigSyncTest, RefusedUploadIsRepeated) {
  SyncScene scene;
  scene.PutLocal("gateway.ini", kNew, Noon() - 5min);
  scene.PutRemote("gateway.ini", kOld, Noon() - 1h);
  Lines uploading = Compared(kNew, Noon() - 5min, kOld, Noon() - 1h);
  uploading.push_back("Upload newer file version to cluster: " + Shown("gateway.ini"));

  scene.Cluster.SetIndexes({kConfigIndexRead});  // no write alias: the PUT is answered 404
  EXPECT_EQ(scene.Pass(), uploading);
  EXPECT_EQ(scene.RemoteFile("gateway.ini").value("FileHash", ""), Md5Hex(kOld));

  scene.Cluster.SetIndexes({kConfigIndexRead, kConfigIndexWrite});
  EXPECT_EQ(scene.Pass(), uploading);
  EXPECT_EQ(scene.RemoteFile("gateway.ini").value("FileHash", ""), Md5Hex(kNew));
}

// Only what the cluster lists takes part: a local file without a document is
// neither uploaded nor touched, while the listed one is still brought in.
TEST(ConfigSyncTest, UnlistedLocalFileStaysLocal) {
  SyncScene scene;
  scene.PutLocal("local-only.ini", kNew, Noon() - 1h);
  scene.PutRemote("gateway.ini", kNew, Noon() - 1h);

  EXPECT_EQ(scene.Pass(), (Lines{"Download and update file: " + Shown("gateway.ini")}));
  EXPECT_EQ(scene.LocalText("local-only.ini"), kNew);
  EXPECT_EQ(FileDateOrPast(scene.Local("local-only.ini")), Noon() - 1h);
  const auto remote = scene.Remote();
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_EQ(remote[0].Source.value("FileName", ""), "gateway.ini");
}

// With the debug setting on, the pass also tells what it looks at.
TEST(ConfigSyncTest, DebugLinesTraceThePass) {
  SyncScene scene;
  scene.Global.Debug = true;
  scene.PutRemote("gateway.ini", "", Noon() - 1h);
  EXPECT_EQ(scene.Pass(), (Lines{
                              "Start sync files...",
                              "Number of entries in list: 1",
                              "Check if file exists: c:\\zevlink\\config\\gateway.ini",
                              "c:\\zevlink\\config\\gateway.ini does not exists in config folder",
                              "No file content to download from cluster (file does not exists "
                              "clusterwide!)",
                          }));
}

// A download that cannot be written (a file stands where the config folder should
// be) is reported; the next pass tries again.
TEST(ConfigSyncTest, UnwritableDownloadIsReported) {
  SyncScene scene;
  scene.PutRemote("gateway.ini", kNew, Noon() - 1h);
  fs::remove_all(NativePath(kConfigDir));
  ASSERT_TRUE(test::WriteFile(NativePath(kConfigDir), "not a folder"));
  const Lines failed = {"Download and update file: " + Shown("gateway.ini"),
                        "Error: Could not write file to disk!"};
  EXPECT_EQ(scene.Pass(), failed);
  fs::remove(NativePath(kConfigDir));
  EXPECT_EQ(scene.Pass(), Lines{failed[0]});
  EXPECT_EQ(scene.LocalText("gateway.ini"), kNew);
}

// A node that joins the cluster without the config folder gets it with the first
// file the cluster hands down.
TEST(ConfigSyncTest, MissingConfigFolderIsMadeForTheFirstDownload) {
  SyncScene scene;
  scene.PutRemote("gateway.ini", kNew, Noon() - 1h);
  fs::remove_all(NativePath(kConfigDir));
  EXPECT_EQ(scene.Pass(), Lines{"Download and update file: " + Shown("gateway.ini")});
  EXPECT_EQ(scene.LocalText("gateway.ini"), kNew);
}

// The configured folder is matched without letter case, as on the system the paths
// were written for: a local "Rules.TXT" is the cluster's "rules.txt". A download
// replaces it rather than writing a second file beside it, and an upload updates the
// listed document rather than adding one under the local spelling.
TEST(ConfigSyncTest, LocalSpellingOfTheNameIsTheSameFile) {
  SyncScene scene;
  scene.PutLocal("Rules.TXT", kOld, Noon() - 1h);
  scene.PutRemote("rules.txt", kNew, Noon() - 5min);
  scene.Pass();
  EXPECT_EQ(test::ReadFile(NativePath(kConfigDir) + "/Rules.TXT"), kNew);
  EXPECT_FALSE(fs::exists(NativePath(kConfigDir) + "/rules.txt"));

  const std::string edited = kNew + "Limit=9\r\n";
  scene.PutLocal("Rules.TXT", edited, Noon() - 2min);
  scene.PutRemote("rules.txt", kNew, Noon() - 1h);
  scene.Pass();
  const auto remote = scene.Remote();
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_EQ(remote[0].Source.value("FileName", ""), "rules.txt");
  EXPECT_EQ(remote[0].Source.value("FileHash", ""), Md5Hex(edited));
}

// A name from the cluster that could reach outside the config folder is skipped
// with a line; the entries around it are still handled.
TEST(ConfigSyncTest, UnsafeFileNameIsSkipped) {
  const std::string names[] = {"../escaped.ini",
                               "..\\escaped.ini",
                               "sub/escaped.ini",
                               "/tmp/escaped.ini",
                               "c:\\escaped.ini",
                               "C:escaped.ini",
                               "..",
                               ""};
  for (const std::string& bad : names) {
    SCOPED_TRACE(bad);
    SyncScene scene;
    scene.PutRemote(bad, kNew, Noon() - 1h);
    scene.PutRemote("gateway.ini", kNew, Noon() - 1h);
    const Lines lines = scene.Pass();
    const std::string skipped = "Error: Skip cluster config file with unsafe name: " + bad;
    const std::string downloaded = "Download and update file: " + Shown("gateway.ini");
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), skipped), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), downloaded), lines.end());
    EXPECT_EQ(scene.LocalText("gateway.ini"), kNew);
    for (const auto& e : fs::recursive_directory_iterator(scene.Home.Path()))
      EXPECT_FALSE(e.path().filename().string().ends_with("escaped.ini")) << e.path();
    EXPECT_FALSE(fs::exists("/tmp/escaped.ini"));
  }
}

// A cluster that times out or cannot be reached ends the pass with its status
// logged; the local files stay as they are.
TEST(ConfigSyncTest, UnusableListTouchesNoFile) {
  SyncScene scene;
  scene.PutLocal("gateway.ini", kOld, Noon() - 1h);
  scene.PutRemote("gateway.ini", kNew, Noon() - 5min);
  scene.PutRemote("missing.ini", kNew, Noon() - 5min);

  scene.Cluster.SetMode(test::ElasticStub::Mode::TimedOut);
  Lines lines = scene.Pass();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("ERROR: Timeout: ", 0), 0u) << lines[0];

  scene.Cluster.Stop();
  lines = scene.Pass();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("ERROR:", 0), 0u) << lines[0];

  EXPECT_EQ(scene.LocalText("gateway.ini"), kOld);
  EXPECT_FALSE(scene.LocalText("missing.ini"));
}

}  // namespace
}  // namespace zev
