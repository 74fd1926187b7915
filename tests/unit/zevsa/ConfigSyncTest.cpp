#include "zevsa/ConfigSync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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
#include "zevsa/PassBudget.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

constexpr const char* kConfigDir = "c:\\zevlink\\config";
// Two versions of a configuration file; both longer than 9 characters.
const std::string kOld = "[Gateway]\r\nMode=1\r\n";
const std::string kNew = "[Gateway]\r\nMode=2\r\nRetry=5\r\n";

// The test clock's moment; file and document times count back from it.
TimePoint Noon() { return FromLocalTime(2024, 3, 1, 12, 0, 0); }

// The hash a document holds for text; a document without content has none.
std::string Hash(const std::string& text) { return text.empty() ? "" : Md5Hex(text); }

// The log form of a file's path.
std::string Shown(const std::string& name) { return std::string(kConfigDir) + "\\" + name; }

void SetModified(const std::string& path, TimePoint t) {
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
    ASSERT_TRUE(test::WriteFile(Local(name), text));
    SetModified(Local(name), written);
  }
  std::optional<std::string> LocalText(const std::string& name) const {
    if (!fs::exists(Local(name))) return std::nullopt;
    return test::ReadFile(Local(name));
  }

  // Stores a document for name as an upload would; text "" gives one without content.
  void PutRemote(const std::string& name, const std::string& text, TimePoint lastAct) {
    TConfigFile doc;
    if (!text.empty()) {
      const std::string seed = Home / "seed/file";
      ASSERT_TRUE(test::WriteFile(seed, text));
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
  std::vector<test::ElasticStub::Document> Remote() const {
    return Cluster.Documents(kConfigIndexRead);
  }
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
    const Lines all = test::LogMessages(*Log);
    Lines fresh(all.begin() + static_cast<std::ptrdiff_t>(FSeen), all.end());
    FSeen = all.size();
    return fresh;
  }

  test::TempHome Home;
  test::ManualClock Clock{Noon()};
  test::ElasticStub Cluster;
  std::unique_ptr<test::TestLog> Log = test::OpenTestLog();
  TGlobalConfig Global;
  TConfigSync Sync;

 private:
  size_t FSeen = 0;
};

// The four lines that show a local and a remote version that differ.
Lines Compared(const std::string& localText, TimePoint localTime, const std::string& remoteText,
               TimePoint remoteTime) {
  auto shown = [](TimePoint t) { return FormatLogDateTime("dd.mm.yyyy hh:nn:ss", ToLocalTime(t)); };
  return {"1: Local  Hash: " + Md5Hex(localText), "1: Remote Hash: " + Hash(remoteText),
          "1: Local  Time: " + shown(localTime), "1: Remote Time: " + shown(remoteTime)};
}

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

// An upload the cluster refuses is not paused for and is made again by the next
// pass.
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
// be) is reported and not paused for; the next pass tries again.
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

// A document that cannot be used is skipped and named, once: one whose dates or
// members cannot be read, one too large for an answer. The files around it sync
// as they would without it.
TEST(ConfigSyncTest, UnreadableDocumentIsSkippedAndNamedWhileTheOthersSync) {
  SyncScene scene;
  scene.PutRemote("gateway.ini", kNew, Noon() - 1h);
  scene.Cluster.Put(kConfigIndexWrite, "configFiles", "broken",
                    R"({"FileId":"broken","FileName":"broken.ini","FileHash":"","FileCont":"",)"
                    R"("FileLastAct":"yesterday","Created":"yesterday"})");
  scene.Cluster.Put(kConfigIndexWrite, "configFiles", "nameless", R"({"FileName":17})");
  nlohmann::json huge = nlohmann::json::parse(R"({"FileName":"huge.ini","FileHash":"00"})");
  huge["FileCont"] = std::string((size_t{16} << 20) + 4, 'A');
  huge["FileLastAct"] = DateTimeToXsText(Noon() - 1h);
  scene.Cluster.Put(kConfigIndexWrite, "configFiles", "huge", huge.dump());

  const Lines first = scene.Pass();
  EXPECT_EQ(scene.LocalText("gateway.ini"), kNew);
  EXPECT_FALSE(scene.LocalText("huge.ini"));
  for (const std::string named : {"Error: Skip cluster config file broken.ini: ",
                                  "Error: Skip cluster config file nameless: ",
                                  "Error: Skip cluster config file huge.ini: "}) {
    SCOPED_TRACE(named);
    EXPECT_EQ(std::count_if(first.begin(), first.end(),
                            [&](const std::string& l) { return l.rfind(named, 0) == 0; }),
              1);
  }
  EXPECT_EQ(first.size(), 5u) << "gateway.ini and huge.ini each add a download line";
  EXPECT_EQ(scene.Pass(), Lines{}) << "named once, not in every pass";
}

// A document whose FileHash is not the hash of its content is never written, and is
// not fetched again while the cluster holds that version; a corrected upload goes
// through. A date in the future made the old code rewrite the file in every pass.
TEST(ConfigSyncTest, DocumentWhoseHashDoesNotMatchIsNeverWritten) {
  const std::string skipped =
      "Error: Skip cluster config file gateway.ini: its FileHash does not match its content";
  const struct {
    const char* Case;
    std::optional<std::string> LocalText;
    Lines Before;  // what comes before the skip line
  } cases[] = {
      {"missing here", std::nullopt, {"Download and update file: " + Shown("gateway.ini")}},
      {"older here", kOld, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    SyncScene scene;
    if (c.LocalText) scene.PutLocal("gateway.ini", *c.LocalText, Noon() - 1h);
    scene.PutRemote("gateway.ini", kNew, Noon() + 24h);
    nlohmann::json doc = scene.RemoteFile("gateway.ini");
    doc["FileHash"] = Md5Hex(kNew + "changed on the way");
    scene.Cluster.Put(kConfigIndexWrite, "configFiles", Md5Hex("gateway.ini"), doc.dump());

    const Lines first = scene.Pass();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), skipped);
    if (!c.LocalText) {
      EXPECT_EQ(Lines(first.begin(), first.end() - 1), c.Before);
    }
    EXPECT_EQ(scene.LocalText("gateway.ini"), c.LocalText);
    const size_t asked = scene.Cluster.Requests().size();
    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(scene.Pass(), Lines{});
    EXPECT_EQ(scene.LocalText("gateway.ini"), c.LocalText);
    EXPECT_EQ(scene.Cluster.Requests().size(), asked + 3) << "only the lists, no fetch";

    scene.PutRemote("gateway.ini", kNew, Noon() - 5min);  // a corrected upload
    scene.Pass();
    EXPECT_EQ(scene.LocalText("gateway.ini"), kNew);
  }
}

// A listed name that is no regular file here - a named pipe, which would hold an
// open for good, a directory, a link - is never opened nor written; it is named
// once, and the files beside it sync.
TEST(ConfigSyncTest, LocalNameThatIsNoRegularFileIsSkippedAndNamed) {
  SyncScene scene;
  ASSERT_EQ(mkfifo(scene.Local("pipe.ini").c_str(), 0600), 0);
  fs::create_directory(scene.Local("dir.ini"));
  fs::create_symlink("/etc/hostname", scene.Local("link.ini"));
  for (const char* name : {"pipe.ini", "dir.ini", "link.ini", "gateway.ini"})
    scene.PutRemote(name, kNew, Noon() - 5min);

  const auto start = std::chrono::steady_clock::now();
  Lines lines = scene.Pass();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (Lines{"Download and update file: " + Shown("gateway.ini"),
                   "Error: Skip config file " + Shown("dir.ini") + ": not a regular file",
                   "Error: Skip config file " + Shown("link.ini") + ": not a regular file",
                   "Error: Skip config file " + Shown("pipe.ini") + ": not a regular file"}));
  EXPECT_EQ(scene.LocalText("gateway.ini"), kNew);
  EXPECT_TRUE(fs::is_fifo(scene.Local("pipe.ini")));
  EXPECT_TRUE(fs::is_empty(scene.Local("dir.ini")));
  EXPECT_TRUE(fs::is_symlink(scene.Local("link.ini")));
  EXPECT_EQ(scene.Pass(), Lines{});
}

// A pass handles the files its budget allows and leaves the rest of the list to the
// next pass: with no budget, one file a pass, from one list. A stop request ends the
// pass before the next file.
TEST(ConfigSyncTest, BudgetAndStopRequestLeaveTheRestToTheNextPass) {
  SyncScene scene(std::chrono::milliseconds(0));
  const std::string names[] = {"a.ini", "b.ini", "c.ini", "d.ini"};
  for (const std::string& name : names) scene.PutRemote(name, kNew, Noon() - 1h);
  auto present = [&] {
    int n = 0;
    for (const std::string& name : names) n += scene.LocalText(name) ? 1 : 0;
    return n;
  };
  for (int pass = 1; pass <= 3; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(scene.OnePass().size(), 1u);
    EXPECT_EQ(present(), pass);
    EXPECT_TRUE(scene.Sync.Pending());
  }
  EXPECT_EQ(scene.OnePass([] { return true; }), Lines{});
  EXPECT_EQ(present(), 3);
  EXPECT_TRUE(scene.Sync.Pending());
  scene.OnePass();
  EXPECT_EQ(present(), 4);
  EXPECT_FALSE(scene.Sync.Pending());
  int lists = 0;
  for (const auto& r : scene.Cluster.Requests()) lists += r.Path.ends_with("/_search") ? 1 : 0;
  EXPECT_EQ(lists, 1);
}

// Many new documents cost each pass about its budget, not a second per file: every
// pass comes back well within its second, and the files arrive over the passes.
TEST(ConfigSyncTest, ManyDocumentsAreSpreadOverPassesThatEachReturnInTime) {
  SyncScene scene;
  constexpr int kFiles = 300;
  for (int k = 0; k < kFiles; ++k) scene.PutRemote("f" + std::to_string(k) + ".ini", kNew, Noon());
  std::chrono::steady_clock::duration longest{};
  int passes = 0;
  do {
    const auto start = std::chrono::steady_clock::now();
    scene.OnePass();
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
  } while (scene.Sync.Pending() && ++passes < 1000);
  EXPECT_LT(longest, std::chrono::milliseconds(1000));
  int present = 0;
  for (int k = 0; k < kFiles; ++k)
    present += scene.LocalText("f" + std::to_string(k) + ".ini") ? 1 : 0;
  EXPECT_EQ(present, kFiles);
}

}  // namespace
}  // namespace zev
