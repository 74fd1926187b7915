// The configuration file synchronisation in rounds and what it must not write: the
// budget of a pass and the stop request, many documents spread over passes, and the
// documents and local names that are skipped and named once (SyncScene.h).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "SyncScene.h"
#include "zevsa/ConfigSync.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test;

// A document that cannot be used is skipped and named, once: one whose dates or
// members cannot be read, one too large for an answer. The files around it sync
// as they would without it.
TEST(ConfigSyncRoundTest, UnreadableDocumentIsSkippedAndNamedWhileTheOthersSync) {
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
TEST(ConfigSyncRoundTest, DocumentWhoseHashDoesNotMatchIsNeverWritten) {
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
TEST(ConfigSyncRoundTest, LocalNameThatIsNoRegularFileIsSkippedAndNamed) {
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
TEST(ConfigSyncRoundTest, BudgetAndStopRequestLeaveTheRestToTheNextPass) {
  SyncScene scene(std::chrono::milliseconds(0));
  const std::string names[] = {"a.ini", "b.ini", "c.ini", "d.ini"};
  for (const std::string& name : names) scene.PutRemote(name, kNew, Noon() - 1h);
  auto present = [&] {
    int n = 0;
    for (const std::string& name : names) n += scene.LocalText(name) ? 1 : 0;
    return n;
  };
  EXPECT_EQ(scene.OnePass([] { return true; }), Lines{});
  EXPECT_TRUE(scene.Cluster.Requests().empty()) << "no list while the service stops";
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
TEST(ConfigSyncRoundTest, ManyDocumentsAreSpreadOverPassesThatEachReturnInTime) {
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
