// Power loss during the hand-off of mail A (or of mails A that wait together, whose
// job files are flushed as one batch): the listener stores it (the reply to DATA is
// the handler's result), passes convert it into job files and archive, delete or
// set it aside, and the listener stores mail B, whose directory sync makes whatever
// the passes did to the drop directory durable. The run is counted
// once; then, on emptied directories each time, it is cut after every file
// operation and the tree rewound to what the disk would hold (FaultInjectionFileOps).
//
// After each loss: no file in the drop or monitor directory is partial; a mail
// whose DATA was answered positively is whole in the drop directory, or all its
// job files are whole in the monitor directory and it is whole where its pass puts
// it (of a batch: once one mail A has left, the job files of all are there). Then
// the distributor starts again on what the disk kept and its passes take what
// waits: every mail A has its job files once, never twice - a mail in the drop
// directory beside job files of its own is finished by the start-up, not
// converted again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "platform/HomeRegistry.h"
#include "platform/NativePath.h"
#include "support/FaultInjectionFileOps.h"
#include "support/TempHome.h"
#include "support/TestDoubles.h"
#include "zevdist/service/DistribConfig.h"
#include "zevdist/service/Distributor.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // name -> content

const TimePoint kNow = FromLocalTime(2024, 1, 31, 13, 5, 9, 42);
constexpr const char* kDrop = "c:\\drop";
constexpr const char* kMonitor = "c:\\gw\\work\\monitor";

// The data of one DATA transfer, already in hand.
class TMessageText final : public TSmtpMessageData {
 public:
  explicit TMessageText(std::string text) : FText(std::move(text)) {}
  bool Read(std::string& chunk) override {
    chunk = std::exchange(FText, {});
    return !chunk.empty();
  }
  bool Complete() const override { return true; }
  void AddStoredOctets(int64_t) override {}

 private:
  std::string FText;
};

std::string Message(const std::string& from, const std::string& subject) {
  std::string m;
  for (const std::string& line :
       {"From: \"Anna Example\" <" + from + ">", std::string("To: sms@sms.gw.test"),
        std::string("Date: Wed, 31 Jan 2024 12:00:00 +0000"),
        "Message-ID: <" + subject + "@example.test>", "Subject: " + subject,
        std::string("Content-Type: text/plain; charset=utf-8"), std::string(),
        std::string("Six of them")})
    m += line + "\r\n";
  return m;
}

// Six recipients: two job files of five and one.
const std::vector<std::string> kRecipients = {
    "+491710000000@sms.gw.test", "+491710000001@sms.gw.test", "+491710000002@sms.gw.test",
    "+491710000003@sms.gw.test", "+491710000004@sms.gw.test", "+491710000005@sms.gw.test"};

// Plain, visible files of a configured directory.
Files FilesIn(const std::string& configured) {
  Files files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(NativePath(configured), ec)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name[0] != '.') files[name] = test::ReadFile(e.path().string());
  }
  return files;
}

struct THandOff {
  const char* Name;
  bool Archive;            // ArchiveMsg
  bool AcrossFileSystems;  // the archive on another file system
  const char* From;        // one in the recipients' domain is set aside
  const char* Done;        // where the pass puts the mail; "" = deleted
  size_t Jobs;             // job files of mail A
  int Mails = 1;           // mails A, waiting together
};

void PrintTo(const THandOff& c, std::ostream* os) { *os << c.Name; }

const THandOff kHandOffs[] = {
    {"deleted", false, false, "anna@example.test", "", 2},
    {"archived", true, false, "anna@example.test", "c:\\gw\\work\\archive", 2},
    {"archived on another file system", true, true, "anna@example.test", "<shm>", 2},
    {"set aside unconverted", false, false, "anna@sms.gw.test", "c:\\gw\\work\\error", 0},
    {"three deleted together", false, false, "anna@example.test", "", 2, 3},
    {"three archived together", true, false, "anna@example.test", "c:\\gw\\work\\archive", 2, 3},
};

// Settings of the home: archive by the case.
void Configure(Registry& reg, const THandOff& c, const std::string& shm) {
  reg.CreateKey(kGlobalKey);
  for (const RegValue& v :
       {RegValue::Dword("ActConfigVersion", 1), RegValue::String("RootPath", "c:\\gw"),
        RegValue::String("WorkPath", "c:\\gw\\work"), RegValue::String("SmtpMailDropPath", kDrop),
        RegValue::Dword("MaxFileSize", 100), RegValue::Dword("ArchiveMsg", c.Archive)})
    EXPECT_TRUE(reg.SetValue(kGlobalKey, v));
  if (c.AcrossFileSystems) {
    EXPECT_TRUE(reg.SetValue(kGlobalKey, RegValue::String("ArchivePath", shm)));
  }
}

// A distributor started on empty directories, its file operations under the
// fault layer from then on (the directories start-up made count as on disk).
class TGateway {
 public:
  TGateway(const std::shared_ptr<Registry>& reg, const std::string& shm) {
    for (const std::string& dir : {NativePath(kDrop), NativePath("c:\\gw"), shm})
      fs::remove_all(dir);
    FDist = std::make_unique<TDistributor>(Platform{CurrentClock(), FSink, reg});
    EXPECT_TRUE(FDist->ReadConfig());
    fs::create_directories(NativePath(kDrop));
    EXPECT_TRUE(FDist->InitDistribution());
    FOps = std::make_unique<test::FaultInjectionFileOps>();
  }
  ~TGateway() {
    FOps.reset();
    FDist->CleanupDistribution();
  }
  test::FaultInjectionFileOps& Ops() { return *FOps; }
  // True when the listener would answer DATA positively.
  bool Receive(const std::string& message, int64_t connection) {
    TMessageText data(message);
    return FDist->Listener().IdSMTPServerReceiveRaw({"10.1.2.3", connection}, data, kRecipients);
  }
  void Pass() { FDist->ProcessNextMailFile(); }
  // Starts a distributor again on the tree as it is (the one before is taken for
  // dead: it does nothing more until this returns) and lets it take what waits.
  void Restart(const std::shared_ptr<Registry>& reg) {
    TDistributor again(Platform{CurrentClock(), FSink, reg});
    EXPECT_TRUE(again.ReadConfig());
    EXPECT_TRUE(again.InitDistribution());
    for (int i = 0; i < 8; ++i) again.ProcessNextMailFile();
    again.CleanupDistribution();
  }

 private:
  test::RecordingEventSink FSink;
  std::unique_ptr<TDistributor> FDist;
  std::unique_ptr<test::FaultInjectionFileOps> FOps;
};

class PowerLossTest : public ::testing::TestWithParam<THandOff> {
 protected:
  void SetUp() override {
    FShm = "/dev/shm/zevtest-archive-" + std::to_string(getpid());
    FDone = std::string(GetParam().Done) == "<shm>" ? FShm : GetParam().Done;
    Configure(*FReg, GetParam(), FShm);
  }
  void TearDown() override { fs::remove_all(FShm); }

  // The scenario; each step's outcome is recorded for the checks.
  void Run(TGateway& g) {
    const int n = GetParam().Mails;
    FRepliedA = true;
    for (int i = 0; i < n; ++i)
      FRepliedA = g.Receive(Message(GetParam().From, "Six" + std::to_string(i)), 1 + i) && FRepliedA;
    FMailA = FilesIn(kDrop);
    for (int i = 0; i < n; ++i) g.Pass();
    FRepliedB = g.Receive(Message("bob@example.test", "Next"), 1 + n);
  }

  test::TempHome FHome;
  std::shared_ptr<Registry> FReg = OpenHomeRegistry();
  test::ManualClock FClock{kNow};
  std::string FShm, FDone;
  bool FRepliedA = false, FRepliedB = false;
  Files FMailA;  // the drop directory after A's receipt
};

TEST_P(PowerLossTest, AcknowledgedMailSurvivesACutAfterAnyFileOperation) {
  const THandOff& c = GetParam();
  // The whole run: the operations to cut after, and every file as it should be.
  std::vector<std::string> journal;
  Files mails, jobs;
  std::string nameB;
  {
    TGateway g(FReg, FShm);
    Run(g);
    journal = g.Ops().Journal();
    ASSERT_TRUE(FRepliedA && FRepliedB);
    ASSERT_EQ(FMailA.size(), static_cast<size_t>(c.Mails));
    mails = FilesIn(kDrop);
    ASSERT_EQ(mails.size(), 1u);  // B
    nameB = mails.begin()->first;
    mails.insert(FMailA.begin(), FMailA.end());
    jobs = FilesIn(kMonitor);
    ASSERT_EQ(jobs.size(), c.Jobs * static_cast<size_t>(c.Mails));
    if (*c.Done) {
      ASSERT_EQ(FilesIn(FDone), FMailA);
    }
  }
  int waitingBeside = 0, duplicates = 0;
  for (size_t cut = 0; cut <= journal.size(); ++cut) {
    SCOPED_TRACE(cut == 0 ? "cut before the first operation"
                          : "cut after operation " + std::to_string(cut) + ": " + journal[cut - 1]);
    TGateway g(FReg, FShm);
    g.Ops().CutAfter(static_cast<int64_t>(cut));
    Run(g);
    g.Ops().DropUnsyncedData();
    const Files dropNow = FilesIn(kDrop), jobsNow = FilesIn(kMonitor);
    for (const auto& [name, content] : dropNow) {
      if (name.ends_with(".eml")) {
        EXPECT_EQ(content, mails.at(name)) << "partial mail " << name;
      }
    }
    for (const auto& [name, content] : jobsNow) {
      ASSERT_TRUE(jobs.count(name)) << "unknown job file " << name;
      EXPECT_EQ(content, jobs.at(name)) << "partial job file " << name;
    }
    bool someWait = false;
    for (const auto& [nameA, mailA] : FMailA) {
      const bool aWaits = dropNow.count(nameA) > 0;
      someWait = someWait || aWaits;
      if (FRepliedA && !aWaits) {
        EXPECT_EQ(jobsNow, jobs) << nameA << " left the drop directory before all job files";
        if (*c.Done) {
          EXPECT_EQ(FilesIn(FDone)[nameA], mailA) << nameA << " lost from " << FDone;
        }
      }
    }
    if (FRepliedB) {
      EXPECT_TRUE(dropNow.count(nameB)) << "mail B lost";
    }
    if (someWait && !jobsNow.empty()) ++waitingBeside;
    FClock.Advance(std::chrono::seconds(5));  // the new run's job file names are its own
    g.Restart(FReg);
    FClock.Set(kNow);
    std::map<std::string, size_t> jobsPerMail;  // by the message id the job files carry
    for (const auto& [name, content] : FilesIn(kMonitor)) {
      const size_t at = content.find("\r\nMI:");
      ++jobsPerMail[content.substr(at + 5, content.find("\r\n", at + 2) - at - 5)];
    }
    for (int i = 0; i < c.Mails; ++i) {
      const std::string id = "Six" + std::to_string(i) + "@example.test";
      EXPECT_LE(jobsPerMail[id], c.Jobs) << id << " converted twice";
      if (FRepliedA) {
        EXPECT_EQ(jobsPerMail[id], c.Jobs) << id << " lost";
      }
      if (jobsPerMail[id] > c.Jobs) ++duplicates;
    }
  }
  std::printf(
      "[ figures  ] %s: %zu cut points, mail A waiting beside its job files after %d, "
      "converted twice after a restart %d\n",
      c.Name, journal.size() + 1, waitingBeside, duplicates);
}

INSTANTIATE_TEST_SUITE_P(HandOffs, PowerLossTest, ::testing::ValuesIn(kHandOffs),
                         [](const auto& info) {
                           std::string n = info.param.Name;
                           for (char& ch : n)
                             if (ch == ' ') ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace zev
