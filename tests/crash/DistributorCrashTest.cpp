// The distributor killed with SIGKILL at random moments - during start-up, SMTP
// sessions, conversion, between the job files of a mail and before the mail is
// removed - and started again, while clients keep sending mail over SMTP. Every
// mail that got a positive reply to its DATA must come out as whole job files, and
// no mail twice: a kill after its job files were handed over and before it left the
// drop directory is finished by the next start, not converted again.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "crash/CrashRun.h"
#include "platform/NativePath.h"
#include "support/Daemon.h"
#include "support/DaemonProbe.h"
#include "support/SmtpPeer.h"
#include "support/TempHome.h"

namespace zev {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

constexpr int kClients = 6;
constexpr int kDefaultKills = 100;
constexpr int kMaxBacklog = 100;  // mails waiting in the drop directory
constexpr const char* kDrop = "c:\\drop";
constexpr const char* kMonitor = "c:\\zevlink\\work\\monitor";

enum class TOutcome { NoReply, Accepted, Refused };

struct TSentMail {
  int Recipients = 0;
  TOutcome Outcome = TOutcome::NoReply;
};

// What the clients sent, by mail id ("T<client>-<n>").
class TLedger {
 public:
  void Sent(const std::string& id, int recipients) {
    std::lock_guard lock(FLock);
    FMails[id] = {recipients, TOutcome::NoReply};
  }
  void Answered(const std::string& id, TOutcome outcome) {
    std::lock_guard lock(FLock);
    FMails[id].Outcome = outcome;
  }
  std::map<std::string, TSentMail> Mails() const {
    std::lock_guard lock(FLock);
    return FMails;
  }

 private:
  mutable std::mutex FLock;
  std::map<std::string, TSentMail> FMails;
};

std::string Recipient(int r) { return "49170" + std::to_string(100 + r) + "@sms.gw.test"; }

// The message of a mail: its id in the subject, the message id and the first body
// line; one in eight is long, so a kill can also land in the middle of its data.
std::string Message(const std::string& id, bool longOne) {
  std::string m = "From: Anna <anna@example.test>\r\nTo: <" + Recipient(0) +
                  ">\r\nSubject: crash " + id + "\r\nMessage-ID: <" + id +
                  "@crash.test>\r\nContent-Type: text/plain\r\n\r\n" + id + " says hello\r\n";
  for (int i = 0; longOne && i < 3000; ++i) m += "padding line " + std::to_string(i) + "\r\n";
  return m + ".\r\n";
}

int CountEntries(const std::string& configured) {
  return static_cast<int>(test::EntriesOf(NativePath(configured)).size());
}

// One mail on an open session; false when the session is no longer usable.
bool SendOne(test::SmtpPeer& peer, const std::string& id, int recipients, bool longOne,
             TLedger& ledger) {
  if (test::SmtpPeer::Code(peer.Command("MAIL FROM:<anna@example.test>")) != 250) return false;
  for (int r = 0; r < recipients; ++r)
    if (test::SmtpPeer::Code(peer.Command("RCPT TO:<" + Recipient(r) + ">")) != 250) return false;
  if (test::SmtpPeer::Code(peer.Command("DATA")) != 354) return false;
  ledger.Sent(id, recipients);
  if (!peer.Send(Message(id, longOne))) return false;
  const int code = test::SmtpPeer::Code(peer.Reply(Ms(30000)));
  if (code == 0) return false;  // the distributor went away: no reply
  ledger.Answered(id, code == 250 ? TOutcome::Accepted : TOutcome::Refused);
  return code == 250;
}

// A client sending mail after mail, one to three per session, reconnecting
// whenever the distributor is gone, until stop.
void ClientLoop(int client, uint16_t port, uint32_t seed, const std::atomic<bool>& stop,
                std::atomic<int>& greetings, TLedger& ledger) {
  std::mt19937 rng(seed + static_cast<uint32_t>(client));
  int n = 0;
  while (!stop) {
    std::unique_ptr<test::SmtpPeer> peer;
    try {
      peer = std::make_unique<test::SmtpPeer>(port);
    } catch (const std::exception&) {
      std::this_thread::sleep_for(5ms);  // not listening (yet)
      continue;
    }
    if (test::SmtpPeer::Code(peer->Reply()) != 220) continue;
    ++greetings;
    if (test::SmtpPeer::Code(peer->Command("EHLO client.crash.test")) != 250) continue;
    const int mails = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < mails && !stop; ++k) {
      // Mail comes no faster than it is converted, so the kills land in the
      // conversion too, and the last run has little left to do.
      while (!stop && CountEntries(kDrop) > kMaxBacklog) std::this_thread::sleep_for(5ms);
      const std::string id = "T" + std::to_string(client) + "-" + std::to_string(n++);
      if (!SendOne(*peer, id, 1 + static_cast<int>(rng() % 12), rng() % 8 == 0, ledger)) break;
    }
    peer->Command("QUIT", Ms(1000));
  }
}

// What the monitor directory holds, job file by job file.
struct TJobAudit {
  std::map<std::string, std::map<std::string, int>> Recipients;  // id -> recipient -> times
  std::vector<std::string> Partial;                              // files that are not whole
  std::string FirstPartial;                                      // the text of the first
  int Files = 0;

  // How many job files name recipient for the mail id.
  int Times(const std::string& id, const std::string& recipient) const {
    const auto mail = Recipients.find(id);
    if (mail == Recipients.end()) return 0;
    const auto r = mail->second.find(recipient);
    return r == mail->second.end() ? 0 : r->second;
  }
};

// The mail id of a whole job file and its recipients; false when the file is not
// whole: the first and last tags, the end of its last line, the id in the subject,
// the message id and the text, and one to five recipients.
bool ReadJob(const std::string& text, std::string& id, std::vector<std::string>& to) {
  if (text.rfind("FN:MAIL\r\n", 0) != 0 || text.size() < 2 ||
      text.substr(text.size() - 2) != "\r\n")
    return false;
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  std::string subjectId, messageId, body;
  for (const std::string& line : lines) {
    if (line.rfind("SJ:crash ", 0) == 0) subjectId = line.substr(9);
    if (line.rfind("MI:", 0) == 0) messageId = line.substr(3);
    if (line.rfind("MS:", 0) == 0) body = line.substr(3);
    if (line.rfind("TO:", 0) == 0) to.push_back(line.substr(3));
  }
  id = subjectId;
  return !id.empty() && lines.back().rfind("MS:", 0) == 0 &&
         messageId.find(id + "@crash.test") != std::string::npos &&
         body.rfind(id + " says hello", 0) == 0 && !to.empty() && to.size() <= 5;
}

TJobAudit AuditMonitor() {
  TJobAudit audit;
  const std::string dir = NativePath(kMonitor);
  for (const std::string& name : test::EntriesOf(dir)) {
    ++audit.Files;
    std::string id;
    std::vector<std::string> to;
    const bool named =
        name.rfind("OUT-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".txt";
    const std::string text = test::ReadFile(dir + "/" + name);
    if (!named || !ReadJob(text, id, to)) {
      if (audit.Partial.empty()) audit.FirstPartial = text.substr(0, 2000);
      audit.Partial.push_back(name);
      continue;
    }
    for (const std::string& r : to) ++audit.Recipients[id][r];
  }
  return audit;
}

// Starts zevdist and kills it at a random moment: one kill in five during
// start-up, the others once it greets clients, up to 400 ms later.
void KillOnce(std::mt19937& rng, const std::atomic<int>& greetings) {
  test::Daemon dist("zevdist");
  const int before = greetings;
  if (rng() % 5 == 0) {
    std::this_thread::sleep_for(Ms(rng() % 100));
  } else {
    ASSERT_TRUE(test::WaitUntil([&] { return greetings > before; }, 20s)) << dist.Output();
    std::this_thread::sleep_for(Ms(rng() % 400));
  }
  dist.Signal(SIGKILL);
  ASSERT_TRUE(dist.Wait(10s).has_value());
}

std::string Listing(const std::string& configured) {
  const std::vector<std::string> names = test::EntriesOf(NativePath(configured));
  std::string text = std::to_string(names.size()) + " files:";
  for (size_t i = 0; i < names.size() && i < 20; ++i) text += " " + names[i];
  return text;
}

// What the restarts found of the runs before them, summed over the trace files:
// received mails and job files a kill left unfinished.
std::pair<int, int> UnfinishedRemoved() {
  const std::string dir = NativePath("c:\\zevlink\\logs\\Traces");
  const std::string said = "Removed unfinished files of an earlier run: ";
  int mails = 0, jobs = 0;
  for (const std::string& name : test::EntriesOf(dir)) {
    const std::string text = test::ReadFile(dir + "/" + name);
    for (size_t at = text.find(said); at != std::string::npos; at = text.find(said, at + 1)) {
      int m = 0, j = 0;
      const char* numbers = text.c_str() + at + said.size();
      if (std::sscanf(numbers, "%d received mail, %d job files", &m, &j) != 2) continue;
      mails += m;
      jobs += j;
    }
  }
  return {mails, jobs};
}

// The last lines of the newest trace file.
std::string TraceTail() {
  const std::string dir = NativePath("c:\\zevlink\\logs\\Traces");
  std::vector<std::string> names = test::EntriesOf(dir);
  if (names.empty()) return "(no trace)";
  std::sort(names.begin(), names.end());
  const std::string text = test::ReadFile(dir + "/" + names.back());
  size_t at = text.size();
  for (int lines = 0; lines < 40 && at > 0; ++lines) at = text.rfind('\n', at - 1);
  return text.substr(at == std::string::npos ? 0 : at);
}

// The mails by what became of them.
struct TTally {
  int Sent = 0, Accepted = 0, Refused = 0, Unanswered = 0, UnansweredConverted = 0;
  int Converted = 0, Incomplete = 0, Unknown = 0;
  int Duplicates = 0;             // some recipient in two job files
  int DuplicatesWhole = 0;        // every recipient in two: a kill after the last job file
  std::vector<std::string> Lost;  // accepted, but some recipient has no job file
};

TTally Tally(const std::map<std::string, TSentMail>& mails, const TJobAudit& audit) {
  TTally t;
  for (const auto& [id, mail] : mails) {
    ++t.Sent;
    const bool arrived = audit.Recipients.count(id) > 0;
    bool missing = false, twice = false, allTwice = true;
    for (int r = 0; r < mail.Recipients; ++r) {
      const int times = audit.Times(id, Recipient(r));
      missing = missing || times == 0;
      twice = twice || times > 1;
      allTwice = allTwice && times > 1;
    }
    t.Converted += arrived && !missing ? 1 : 0;
    t.Incomplete += arrived && missing ? 1 : 0;
    t.Duplicates += twice ? 1 : 0;
    t.DuplicatesWhole += allTwice ? 1 : 0;
    if (mail.Outcome == TOutcome::Accepted) {
      ++t.Accepted;
      if (missing) t.Lost.push_back(id);
    }
    t.Refused += mail.Outcome == TOutcome::Refused ? 1 : 0;
    if (mail.Outcome == TOutcome::NoReply) {
      ++t.Unanswered;
      t.UnansweredConverted += arrived ? 1 : 0;
    }
  }
  for (const auto& [id, recipients] : audit.Recipients) t.Unknown += mails.count(id) ? 0 : 1;
  return t;
}

double Seconds(std::chrono::steady_clock::time_point from,
               std::chrono::steady_clock::time_point to) {
  return std::chrono::duration_cast<Ms>(to - from).count() / 1000.0;
}

class DistributorCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, type, data] : std::vector<std::array<std::string, 3>>{
             {"ActConfigVersion", "REG_DWORD", "1"},
             {"SmtpListener", "REG_DWORD", "1"},
             {"SmtpListenerPort", "REG_DWORD", std::to_string(FPort)},
             {"ZevDistPort", "REG_SZ", std::to_string(test::FreeLoopbackPort())},
             {"SmtpMailDropPath", "REG_SZ", kDrop}})
      ASSERT_TRUE(test::SetSetting("Global", name, type, data));
    std::filesystem::create_directories(NativePath(kDrop));
  }
  void TearDown() override { StopClients(); }

  void StartClients(uint32_t seed) {
    for (int c = 0; c < kClients; ++c)
      FClients.emplace_back(ClientLoop, c, FPort, seed, std::cref(FStop), std::ref(FGreetings),
                            std::ref(FLedger));
  }
  void StopClients() {
    FStop = true;
    for (auto& t : FClients) t.join();
    FClients.clear();
  }

  // The last run: up, the clients stopped, and then it takes what is left (waiting
  // while the backlog of a slow machine still shrinks) and stops. Returns the
  // backlog.
  int LastRun() {
    test::Daemon dist("zevdist");
    const int before = FGreetings;
    const bool up = test::WaitUntil([&] { return FGreetings > before; }, 20s);
    StopClients();
    EXPECT_TRUE(up) << dist.Output();
    const int backlog = CountEntries(kDrop);
    for (int left = backlog, was = left + 1; left > 0 && left < was;
         was = left, left = CountEntries(kDrop))
      test::WaitUntil([] { return CountEntries(kDrop) == 0; }, 30s);
    if (CountEntries(kDrop) > 0) {
      const auto ended = dist.Wait(Ms(0));
      ADD_FAILURE() << "left in the drop directory: " << Listing(kDrop) << "\nzevdist "
                    << (ended ? "ended with " + std::to_string(*ended) : std::string("still runs"))
                    << "; the end of its trace:\n"
                    << TraceTail() << dist.Output();
    }
    dist.Signal(SIGTERM);
    EXPECT_EQ(dist.Wait(10s), 0) << dist.Output();
    return backlog;
  }

  test::TempHome FHome;
  const uint16_t FPort = test::FreeLoopbackPort();
  TLedger FLedger;
  std::atomic<bool> FStop{false};
  std::atomic<int> FGreetings{0};
  std::vector<std::thread> FClients;
};

TEST_F(DistributorCrashTest, EveryAcceptedMailBecomesWholeJobFilesAcrossKills) {
  const uint32_t seed = test::CrashSeed("DistributorCrashTest");
  const int kills = static_cast<int>(test::EnvNumber("ZEV_CRASH_KILLS", kDefaultKills));
  StartClients(seed);
  std::mt19937 rng(seed);
  const auto started = std::chrono::steady_clock::now();
  for (int k = 0; k < kills && !HasFatalFailure(); ++k) KillOnce(rng, FGreetings);
  if (HasFatalFailure()) return;
  const auto lastRun = std::chrono::steady_clock::now();
  const int backlog = LastRun();
  const auto ended = std::chrono::steady_clock::now();

  const TJobAudit audit = AuditMonitor();
  const TTally t = Tally(FLedger.Mails(), audit);
  const auto [unfinishedMails, unfinishedJobs] = UnfinishedRemoved();
  std::printf(
      "[DistributorCrashTest] kills %d, mails sent %d, accepted %d, refused %d, unanswered %d "
      "(of them converted %d), converted %d, duplicates %d (%d whole), partial %zu, lost %zu; "
      "job files %d; unfinished files removed at restarts: %d received mails, %d job files; "
      "%.1f s, of them %.1f s for the last run and its backlog of %d mails\n",
      kills, t.Sent, t.Accepted, t.Refused, t.Unanswered, t.UnansweredConverted, t.Converted,
      t.Duplicates, t.DuplicatesWhole, audit.Partial.size(), t.Lost.size(), audit.Files,
      unfinishedMails, unfinishedJobs, Seconds(started, ended), Seconds(lastRun, ended), backlog);

  std::string lost;
  for (size_t i = 0; i < t.Lost.size() && i < 20; ++i) lost += t.Lost[i] + " ";
  EXPECT_TRUE(t.Lost.empty()) << "accepted, but without job files: " << lost;
  EXPECT_TRUE(audit.Partial.empty()) << "not whole: " << audit.Partial.front() << ":\n"
                                     << audit.FirstPartial;
  EXPECT_EQ(t.Incomplete, 0) << "mails with job files for only some of their recipients";
  EXPECT_EQ(t.Duplicates, 0) << "mails converted twice";
  EXPECT_EQ(t.Unknown, 0) << "job files of mails nobody sent";
  EXPECT_GT(t.Accepted, kills) << "too few mails got through to show anything";
  // Nothing half-done is left: no unfinished received mail, no temporary job file,
  // nothing set aside as unreadable.
  EXPECT_EQ(CountEntries("c:\\zevlink\\work\\tmp"), 0);
  EXPECT_EQ(CountEntries("c:\\zevlink\\work\\error"), 0);
}

}  // namespace
}  // namespace zev
