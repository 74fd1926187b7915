/*
 * Builds a gateway's folders through QueueFixture and checks them three ways: ListQueue's item
 * lists, the words of each row in the zevq summary, and the text of the list command. SetUp writes
 * mail with chosen ages and sizes, a set-aside mail with its reason, a queue item with a state
 * file, and files that must not count as items. Every expected count, age and byte total below
 * comes from those Put calls, so changing one means changing the others.
 */
#include "tools/zevq/QueueListing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>

#include "QueueFixture.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::QueueFixture;

class QueueListingTest : public QueueFixture {
 protected:
  // The files of a gateway at work, with the ones that are no items beside them.
  void SetUp() override {
    QueueFixture::SetUp();
    // a.eml is 10 bytes and 2h old, b.eml 5 bytes and 90s old, so the summary's drop row expects 2
    // items, oldest 2h and 15 bytes; c.tmp and .d.eml must add nothing to it.
    Put("drop", "a.eml", std::string(10, 'x'), 2h);
    Put("drop", "b.eml", std::string(5, 'x'), 90s);
    Put("drop", "c.tmp", "being received");
    Put("drop", ".d.eml", "hidden");
    // PutSetAside also writes a reason beside m.eml; result 3 and the transaction string are what
    // the first test reads back.
    PutSetAside("error", "m.eml", 3, "File Convert Error: not decoded");
    // No reason is written for n.eml, and at 72h it is the error queue's oldest item, shown in the
    // summary as 3d.
    Put("error", "n.eml", "set aside before reasons were kept", 72h);
    // OUT-1-0.txt and OUT-2-0.pri hold 9 bytes each, giving the queue row's 18 bytes; the .q file
    // holds state 2 for OUT-1-0 and must not be counted itself.
    Put("queue", "OUT-1-0.txt", "FN:MAIL\r\n", 10min);
    Put("queue", "OUT-1-0.q", "2\r\n");
    Put("queue", "OUT-2-0.pri", "FN:MAIL\r\n", 3min);
    // monitor gets only a subfolder and a symbolic link to a.eml, and both are expected to leave
    // it with no items.
    fs::create_directories(Folder("monitor") + "/sub");  // a folder is no item
    fs::create_symlink(PathOf("drop", "a.eml"), PathOf("monitor", "link.txt"));
  }
};

TEST_F(QueueListingTest, ListsItemsOnlyWithTheirReasonsAndReturns) {
  // FindQueue is given the short name PQ here, the name the summary shows beside drop.
  const TQueueListing drop = ListQueue(*FindQueue("PQ"), Config);
  ASSERT_TRUE(drop.Exists);
  // a.eml is both older and earlier by name than b.eml, so this check does not decide which of the
  // two orders ListQueue uses.
  ASSERT_EQ(drop.Items.size(), 2u);
  EXPECT_EQ(drop.Items[0].Name, "a.eml");
  EXPECT_EQ(drop.Items[1].Name, "b.eml");

  const TQueueListing error = ListQueue(*FindQueue("error"), Config);
  // The reason is kept beside m.eml, yet only m.eml and n.eml count, and the one with a reason
  // comes first.
  ASSERT_EQ(error.Items.size(), 2u) << "the reasons' folder is no item";
  ASSERT_TRUE(error.Items[0].Reason);
  EXPECT_EQ(error.Items[0].Reason->Result, 3);
  EXPECT_EQ(error.Items[0].Reason->Transaction, "ABCDEF012345");
  EXPECT_FALSE(error.Items[1].Reason);

  const TQueueListing queue = ListQueue(*FindQueue("queue"), Config);
  ASSERT_EQ(queue.Items.size(), 2u) << "a state file is no item";
  EXPECT_EQ(queue.Items[0].Name, "OUT-1-0.txt");
  // Returns is derived from the .q file: state 2 is expected to mean three returns.
  EXPECT_EQ(queue.Items[0].Returns, 3) << "state 2 counts three returns";
  // OUT-2-0.pri has no state file beside it, so its Returns is left empty.
  EXPECT_FALSE(queue.Items[1].Returns);

  EXPECT_TRUE(ListQueue(*FindQueue("monitor"), Config).Items.empty());
  // The invalid queue's folder was never created, so its listing reports that it does not exist
  // instead of failing.
  EXPECT_FALSE(ListQueue(*FindQueue("invalid"), Config).Exists);
}

TEST_F(QueueListingTest, SummaryHasEveryQueueWithItsCountAgeAndBytes) {
  // With no arguments the command prints the summary: a heading line, then one row per queue.
  ASSERT_EQ(Run({}), 0) << Err.str();
  std::map<std::string, std::vector<std::string>> rows;  // name -> the row's words
  std::istringstream lines(Out.str());
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> row{std::istream_iterator<std::string>(words), {}};
    // Rows are keyed by their second word, the queue name; the first word is the short name, or
    // "-" where a queue has none.
    rows[row.at(1)] = row;
  }
  EXPECT_EQ(rows.size(), Queues().size());
  // The error row's bytes are m.eml's size plus n.eml's 34 characters, so the reason beside m.eml
  // is not counted; an empty queue shows "-" as its age, and a queue with no folder ends its row
  // with "(missing)".
  const std::vector<std::vector<std::string>> expected = {
      {"PQ", "drop", "2", "2h", "15", "c:\\drop"},
      {"QQ", "queue", "2", "10m", "18", "c:\\gw\\work\\queue"},
      {"-", "error", "2", "3d", std::to_string(fs::file_size(PathOf("error", "m.eml")) + 34),
       "c:\\gw\\work\\error"},
      {"SQ", "monitor", "0", "-", "0", "c:\\gw\\work\\monitor"},
      {"-", "invalid", "0", "-", "0", "c:\\gw\\work\\invalid", "(missing)"},
  };
  // rows[] inserts an empty row for a queue that was never printed, so a missing row fails the
  // comparison instead of throwing.
  for (const auto& row : expected) EXPECT_EQ(rows[row[1]], row);
}

TEST_F(QueueListingTest, ListShowsWhyAMailWasSetAside) {
  // Each set-aside mail is followed by its result and its reason text on a line of their own.
  ASSERT_EQ(Run({"list", "error"}), 0) << Err.str();
  EXPECT_NE(Out.str().find("m.eml"), std::string::npos) << Out.str();
  EXPECT_NE(Out.str().find("  3 File Convert Error: not decoded\n"), std::string::npos) << Out.str();
  // "qq:" names the queue by its short name in lower case with a colon, and the listing reports
  // how often each item was sent back.
  ASSERT_EQ(Run({"list", "qq:"}), 0);
  EXPECT_NE(Out.str().find("sent back 3 time(s)"), std::string::npos) << Out.str();
  // Without a queue name, every queue that has items gets a heading of the form "name (short):
  // folder", or "name: folder" where there is no short name.
  ASSERT_EQ(Run({"list"}), 0);
  for (const char* heading : {"drop (PQ): c:\\drop", "error: ", "queue (QQ): "})
    EXPECT_NE(Out.str().find(heading), std::string::npos) << heading << "\n" << Out.str();
  EXPECT_EQ(Out.str().find("monitor"), std::string::npos) << "an empty queue is left out";
}

}  // namespace
}  // namespace zev
