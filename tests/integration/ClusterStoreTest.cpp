// Both daemons with the cluster store switched on, against the stub cluster: the
// distributor's start-up checks, one work document per job file, the self-stop
// when the cluster is lost; the attendant carrying a configuration file both ways.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ElasticSearchDAL.h"
#include "common/ksLib2.h"
#include "platform/NativePath.h"
#include "support/Daemon.h"
#include "support/ElasticStub.h"
#include "support/TempHome.h"

namespace zev {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;


void Reg(const std::string& key, const std::string& name, const std::string& type,
         const std::string& data) {
  ASSERT_TRUE(test::SetSetting(key, name, type, data));
}

std::vector<std::string> FilesIn(const std::string& configured) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(NativePath(configured), ec))
    names.push_back(e.path().filename().string());
  return names;
}

// Sets a file's last write time to now + offset.
void Touch(const std::string& path, std::chrono::seconds offset) {
  const timespec t{std::time(nullptr) + offset.count(), 0};
  const timespec times[2] = {t, t};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class ClusterStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reg("Global", "UseElsStore", "REG_DWORD", "1");
    Reg("Global", "ELSConnectUrl", "REG_SZ", FCluster.Url());
  }
  std::string Events() { return test::ReadFile(FHome / "eventlog/zevcust.log"); }
  // Today's trace files of both daemons, for failure messages.
  std::string Traces() {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(NativePath("c:\\zevlink\\logs\\Traces"), ec))
      all += test::ReadFile(e.path());
    return all;
  }
  // The distributor with a drop directory.
  void DistributorSettings() {
    Reg("Global", "ActConfigVersion", "REG_DWORD", "1");
    Reg("Global", "SmtpMailDropPath", "REG_SZ", "c:\\drop");
    fs::create_directories(NativePath("c:\\drop"));
  }
  void Drop(const std::string& name, const std::string& receivers) {
    const std::string tmp = NativePath("c:\\drop\\" + name + ".tmp");
    ASSERT_TRUE(test::WriteFile(tmp, receivers +
                                         "From: Anna <anna@example.test>\r\nSubject: Gr\xC3\xBC\xC3\x9F"
                                         "e\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHi\r\n"));
    fs::rename(tmp, NativePath("c:\\drop\\" + name + ".eml"));
  }

  test::TempHome FHome;
  test::ElasticStub FCluster;
};

TEST_F(ClusterStoreTest, DistributorStoresOneWorkDocumentPerJobFileAndStopsWhenTheClusterIsGone) {
  DistributorSettings();
  Reg("ZEVdistrib", "RecListSplitSize", "REG_DWORD", "1");  // a job file per recipient
  test::Daemon dist("zevdist");
  Drop("one", "x-receiver: +4911@sms.gw.test\r\nx-receiver: +4912@sms.gw.test\r\n");
  ASSERT_TRUE(test::WaitUntil([&] { return FCluster.Documents(kWorkIndexRead).size() == 2; }, 10s))
      << dist.Output() << Events();
  const std::vector<std::string> jobs = FilesIn("c:\\zevlink\\work\\monitor");
  ASSERT_EQ(jobs.size(), 2u);
  for (const auto& doc : FCluster.Documents(kWorkIndexRead)) {
    const nlohmann::json& d = doc.Source;
    EXPECT_EQ(doc.Type, "work");
    EXPECT_EQ(doc.Id, d["id"]);
    EXPECT_EQ(d["SourceSvc"], "mail");
    EXPECT_EQ(d["EmlFileName"], "one.eml");
    EXPECT_EQ(d["Subject"], "Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(d["UseXfrom"], 0);
    EXPECT_EQ(d["FromAddress"], "anna@example.test");
    EXPECT_NE(std::find(jobs.begin(), jobs.end(), d["WorkFileName"]), jobs.end()) << d.dump();
    EXPECT_EQ(d.size(), 23u) << d.dump();
  }
  // The cluster goes; the next mail stops the service and stays where it is.
  FCluster.Stop();
  Drop("two", "x-receiver: +4913@sms.gw.test\r\n");
  EXPECT_TRUE(dist.Wait(15s).has_value()) << dist.Output();
  EXPECT_NE(Events().find(";ZEVdist;error;0;20;ZEVdistrib: problem ###20\n"), std::string::npos)
      << Events();
  EXPECT_EQ(FilesIn("c:\\drop"), std::vector<std::string>{"two.eml"});
}

TEST_F(ClusterStoreTest, DistributorRefusesToStartWithoutEveryIndex) {
  DistributorSettings();
  FCluster.SetIndexes({kConfigIndexRead, kConfigIndexWrite, kWorkIndexRead, kWorkIndexWrite,
                       kStateIndexRead, kPoolIndexRead, kPoolIndexWrite});
  test::Daemon dist("zevdist");
  EXPECT_TRUE(dist.Wait(15s).has_value()) << dist.Output();
  EXPECT_NE(Events().find(";ZEVdistrib: Initialize problem, SERVICE STOPPED\n"), std::string::npos)
      << Events();
  bool logged = false;
  for (const auto& e : fs::directory_iterator(NativePath("c:\\zevlink\\logs\\Traces")))
    logged |= test::ReadFile(e.path()).find(";ERROR:Missing Index/Alias:zevStateW\r\n") !=
              std::string::npos;
  EXPECT_TRUE(logged);
}

// A file the cluster lists comes down to a node that lacks it; edited there (and
// settled), it goes up to the cluster.
TEST_F(ClusterStoreTest, AttendantCarriesAConfigurationFileBothWays) {
  for (const char* name : {"smsPort1", "smsPort2", "ProviderId", "PagerPort1", "PagerPort2",
                           "smsUCP60", "SendFrom"})
    Reg("ZEVSvc", name, "REG_DWORD", "0");
  Reg("ZEVsa", "CheckLogs", "REG_DWORD", "0");
  // The cluster's copy, written on another node ten minutes ago.
  const std::string source = FHome / "elsewhere/filter.txt";
  ASSERT_TRUE(test::WriteFile(source, "numbers=+4911,+4912\r\n"));
  Touch(source, -600s);
  TConfigFile remote;
  ASSERT_TRUE(remote.LoadFromFile(source));
  FCluster.Put(kConfigIndexWrite, "configFiles", remote.FileId, remote.ToJson());

  test::Daemon sa("zevsa");
  const std::string local = NativePath("c:\\zevlink\\config\\filter.txt");
  ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(local); }, 15s)) << sa.Output() << Traces();
  EXPECT_EQ(test::ReadFile(local), "numbers=+4911,+4912\r\n");

  ASSERT_TRUE(test::WriteFile(local, "numbers=+4911,+4912,+4913\r\n"));
  Touch(local, -120s);  // newer than the cluster's copy, and settled
  const std::string hash = Md5Hex("numbers=+4911,+4912,+4913\r\n");
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        const auto docs = FCluster.Documents(kConfigIndexRead);
        return docs.size() == 1 && docs[0].Source["FileHash"] == hash;
      },
      15s))
      << sa.Output() << Traces();
  sa.Signal(SIGTERM);
  EXPECT_EQ(sa.Wait(5s), 0);
}

}  // namespace
}  // namespace zev
