/*
 * Tests the single-item actions RequeueItem and DeleteItem and the `--all` form run through Run.
 * Each case in the first test rebuilds the whole folder tree and holds an exclusive flock on one
 * mail, so every outcome is tried against the same layout. It then checks where the file ended up,
 * whether a set-aside reason file still sits beside it, and that bystanders survive: a newer drop
 * mail, a file outside the folders and a queue state file. The second test swaps in file
 * operations that delete another item mid-run, so the summary must count it as gone rather than
 * fail.
 */
#include "tools/zevq/QueueActions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "QueueFixture.h"
#include "platform/FileOps.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using test::QueueFixture;

class QueueActionsTest : public QueueFixture {};

// Each case on a fresh folder tree: what lies where, the action, and where the
// files are afterwards.
TEST_F(QueueActionsTest, ItemsGoWhereTheyBelongOrStayWithAReason) {
  enum TVerb { Requeue, Delete };
  struct Case {
    const char* Name;
    const char* Queue;
    const char* Item;
    TVerb Verb;
    TActOutcome Outcome;
    // An empty string means the item is in no queue afterwards, so only its absence from the
    // source folder is checked.
    const char* EndsIn;  // the queue the item is in afterwards; "" = none
    // Only checked for queues with HasReasons.
    bool ReasonStays;    // a set-aside mail's reason is still beside it
  };
  const Case cases[] = {
      {"set-aside mail back to the drop", "error", "m.eml", Requeue, TActOutcome::Done, "drop", false},
      {"spam back to the drop", "spam", "m.eml", Requeue, TActOutcome::Done, "drop", false},
      {"invalid job to the monitor", "invalid", "OUT-1-0.txt", Requeue, TActOutcome::Done, "monitor", false},
      {"parked job to the monitor", "queue", "OUT-1-0.txt", Requeue, TActOutcome::Done, "monitor", false},
      {"the drop has that name", "error", "taken.eml", Requeue, TActOutcome::NameTaken, "error", true},
      {"held by another program", "error", "held.eml", Requeue, TActOutcome::InUse, "error", true},
      {"waiting work does not go back", "monitor", "OUT-3-0.txt", Requeue, TActOutcome::NotAllowed, "monitor", false},
      {"deleted with its reason", "error", "m.eml", Delete, TActOutcome::Done, "", false},
      {"held is not deleted", "error", "held.eml", Delete, TActOutcome::InUse, "error", true},
      {"not there", "error", "none.eml", Delete, TActOutcome::Gone, "", false},
      {"a state file is no item", "queue", "OUT-1-0.q", Delete, TActOutcome::Gone, "queue", false},
      {"a mail being received is no item", "drop", "r.tmp", Delete, TActOutcome::Gone, "drop", false},
      {"a link is no item", "error", "link.eml", Delete, TActOutcome::Gone, "error", false},
      {"no way out of the folder", "error", "../outside.eml", Delete, TActOutcome::Gone, "error", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Deleting the whole drives tree before each case keeps one case's move or delete from leaking
    // into the next, since every file below is recreated.
    fs::remove_all(Home / "drives");
    PutSetAside("error", "m.eml", 3, "File Convert Error");
    PutSetAside("spam", "m.eml", 8, "Filter Role Based Move File To SPAM");
    PutSetAside("error", "taken.eml", 3, "File Convert Error");
    // The drop already holds taken.eml, so requeueing error/taken.eml must report NameTaken and
    // leave this newer mail unchanged.
    Put("drop", "taken.eml", "a newer mail of that name");
    PutSetAside("error", "held.eml", 3, "File Convert Error");
    Put("invalid", "OUT-1-0.txt", "FN:MAIL\r\n");
    Put("queue", "OUT-1-0.txt", "FN:MAIL\r\n");
    // The state file shares its base name with the parked job; it must survive every case,
    // including the requeue of queue/OUT-1-0.txt.
    Put("queue", "OUT-1-0.q", "4\r\n");
    Put("monitor", "OUT-3-0.txt", "FN:MAIL\r\n");
    Put("drop", "r.tmp", "being received");
    // Both the traversal case and the link.eml symlink reach this file, and each case checks that
    // it still reads "must stay".
    const std::string outside = PathOf("error", "../outside.eml");  // beside the folders
    ASSERT_TRUE(test::WriteFile(outside, "must stay"));
    fs::create_symlink(outside, PathOf("error", "link.eml"));
    // Another program holds a lock on it, as the gateway's writers do.
    const int held = ::open(PathOf("error", "held.eml").c_str(), O_RDONLY);
    // The lock stays held only while the action runs and is released right after it, so only
    // held.eml cases see InUse.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Read before acting so a moved item's contents can be compared at its destination.
    const std::string before = test::ReadFile(PathOf(c.Queue, c.Item));

    // FindQueue's result is dereferenced unchecked, so every case must name a known queue.
    const TQueue& q = *FindQueue(c.Queue);
    const TActResult r =
        c.Verb == Requeue ? RequeueItem(q, Config, c.Item) : DeleteItem(q, Config, c.Item);
    ::close(held);

    EXPECT_EQ(r.Outcome, c.Outcome) << r.Text;
    // Every result text names the item, refusals included.
    EXPECT_NE(r.Text.find(c.Item), std::string::npos) << r.Text;
    const std::string ends = c.EndsIn;
    // The item is still at its source path exactly when it is expected to end in its source queue.
    EXPECT_EQ(fs::exists(PathOf(c.Queue, c.Item)), ends == c.Queue);
    if (!ends.empty()) {
      EXPECT_EQ(test::ReadFile(PathOf(ends.c_str(), c.Item)), before);
    }
    if (q.HasReasons) {
      EXPECT_EQ(fs::exists(SetAsideReasonPath(PathOf(c.Queue, c.Item))), c.ReasonStays);
    }
    EXPECT_EQ(test::ReadFile(PathOf("drop", "taken.eml")), "a newer mail of that name");
    EXPECT_EQ(test::ReadFile(outside), "must stay");
    EXPECT_TRUE(fs::exists(PathOf("queue", "OUT-1-0.q"))) << "the attendant's count stays";
  }
}

// A daemon takes an item while `--all` is at work: the rename of the first item
// is where it happens here.
class TakesAnother final : public TPosixFileOps {
 public:
  // Each Rename unlinks the victim, and any later call ignores unlink's error because the file is
  // already gone.
  explicit TakesAnother(std::string victim) : FVictim(std::move(victim)) {}
  // Unlinking before delegating makes the victim vanish after `--all` listed it but before its own
  // turn.
  int Rename(const std::string& from, const std::string& to, bool replace) override {
    ::unlink(FVictim.c_str());
    return TPosixFileOps::Rename(from, to, replace);
  }

 private:
  std::string FVictim;
};

TEST_F(QueueActionsTest, AllTellsWhatWasLeftAloneAndCountsWhatWentMeanwhile) {
  for (const char* name : {"a.eml", "b.eml", "c.eml"})
    PutSetAside("spam", name, 8, "Filter Role Based Move File To SPAM");
  fs::create_directories(Folder("drop"));
  // Holding b.eml produces the single "left alone" count.
  const int held = ::open(PathOf("spam", "b.eml").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // c.eml is removed during the first rename, so it is counted as gone before its turn.
  TakesAnother ops(PathOf("spam", "c.eml"));
  int status = 0;
  {
    // Run sees the substitute file operations only inside this block.
    TScopedFileOps scope(ops);
    status = Run({"requeue", "spam", "--all"});
  }
  ::close(held);
  // 75 is the sysexits temporary-failure code, since the held item may succeed on a later run.
  EXPECT_EQ(status, 75) << "the held one may go later";
  EXPECT_EQ(Out.str(), "zevq: spam: 1 requeued, 1 left alone, 1 gone before their turn\n");
  EXPECT_EQ(Err.str(), "zevq: spam/b.eml: in use by another program; left alone\n");
  EXPECT_TRUE(fs::exists(PathOf("drop", "a.eml")));
  EXPECT_TRUE(fs::exists(PathOf("spam", "b.eml")));
  // The item left alone keeps its reason.
  EXPECT_TRUE(ReadSetAsideReason(PathOf("spam", "b.eml")));

  // With the lock released and the other two gone, only b.eml remains to delete.
  EXPECT_EQ(Run({"delete", "spam", "--all"}), 0) << Err.str();
  EXPECT_EQ(Out.str(), "zevq: spam: 1 deleted\n");
  // No "invalid" folder was created here, giving the sysexits no-input code 66.
  EXPECT_EQ(Run({"delete", "invalid", "--all"}), 66) << "its folder is missing";
}

}  // namespace
}  // namespace zev
