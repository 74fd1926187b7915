// The hand-over of job files in batches: one mail whose job files cannot be handed
// over never holds, repeats or takes back another's; the batch's record lets a
// restart finish a hand-over instead of converting the mails again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "../DistFixture.h"
#include "zevdist/service/CommitRecord.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using test::DistFixture;

constexpr const char* kMonitor = "c:\\gw\\work\\monitor";
constexpr const char* kTmp = "c:\\gw\\work\\tmp";

std::vector<std::string> NamesIn(const std::string& configured) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(NativePath(configured), ec))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class CommitRecordTest : public DistFixture {
 protected:
  void DropMail(const std::string& name, const std::string& recipient) {
    ASSERT_TRUE(test::WriteFile(NativePath("c:\\drop\\" + name),
                                "x-receiver: " + recipient +
                                    "\r\nFrom: <anna@example.test>\r\nSubject: " + name +
                                    "\r\n\r\nHello\r\n"));
  }
  // A mail with a text attachment named after it.
  void DropMailWithAttachment(const std::string& name, const std::string& recipient) {
    ASSERT_TRUE(test::WriteFile(
        NativePath("c:\\drop\\" + name),
        "x-receiver: " + recipient +
            "\r\nFrom: <anna@example.test>\r\nSubject: " + name +
            "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
            "--b\r\nContent-Type: text/plain\r\n\r\nHello\r\n--b\r\nContent-Type: "
            "text/plain\r\nContent-Disposition: attachment; filename=" +
            name + ".txt\r\n\r\nattached\r\n--b--\r\n"));
  }
  static std::vector<std::string> Attachments() {
    std::vector<std::string> names;
    for (const auto& n : NamesIn("c:\\gw\\work\\attach"))
      if (n != "tmp") names.push_back(n);
    return names;
  }
};

// A recipient whose domain holds an API part but names no API folder: its job file
// has no folder to go to. The mails before and after it in the batch go out once.
TEST_F(CommitRecordTest, MailWithoutItsTargetFolderIsSetAsideAloneFromItsBatch) {
  SetGlobal(RegValue::Dword("EnableAPI", 1));
  UseRealConversion();
  Start();
  DropMail("a.eml", "+4917@sms.gw.test");
  DropMail("b.eml", "4917@myapi.example");
  DropMail("c.eml", "+4918@sms.gw.test");
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i) statuses.push_back(ProcessNextMailFile());
  const auto jobs = NamesIn(kMonitor);
  EXPECT_EQ(jobs.size(), 2u);
  EXPECT_TRUE(Exists("c:\\gw\\work\\error\\b.eml"));
  EXPECT_TRUE(NamesIn("c:\\drop").empty());
  EXPECT_EQ(statuses, (std::vector<int>{0, 0, 3}));  // the batch goes with the last
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ProcessNextMailFile(), 0);
  EXPECT_EQ(NamesIn(kMonitor), jobs);   // nothing converted again, nothing taken back
  EXPECT_TRUE(NamesIn(kTmp).empty());  // no temporary file, no record
}

// Attachments join the batch of their mail's job files: they appear with them,
// and a mail whose job files cannot go out leaves no attachment behind.
TEST_F(CommitRecordTest, AttachmentsAppearWithTheirJobFilesOnly) {
  SetGlobal(RegValue::Dword("EnableAPI", 1));
  SetGlobal(RegValue::Dword("ProcessAttachments", 1));
  UseRealConversion();
  Start();
  DropMailWithAttachment("a.eml", "+4917@sms.gw.test");
  DropMailWithAttachment("b.eml", "4917@myapi.example");
  ProcessNextMailFile();  // a waits for b
  EXPECT_TRUE(Attachments().empty());
  ProcessNextMailFile();
  const auto attached = Attachments();
  ASSERT_EQ(attached.size(), 1u);
  EXPECT_TRUE(attached[0].ends_with("a.eml.txt")) << attached[0];
  EXPECT_TRUE(NamesIn("c:\\gw\\work\\attach\\tmp").empty());
  EXPECT_EQ(NamesIn(kMonitor).size(), 1u);
}

// With the cluster store on, a work document is stored only once its job file is
// out: none for a mail whose job file had no folder to go to.
TEST_F(CommitRecordTest, WorkDocumentFollowsItsHandedOverJobFileOnly) {
  SetGlobal(RegValue::Dword("EnableAPI", 1));
  SetGlobal(RegValue::Dword("UseElsStore", 1));
  DistParts().ClusterHealth = [] { return std::string("OK;green"); };
  DistParts().CheckIndexes = [] { return std::string("OK indexes"); };
  DistParts().ConfigIndexPresent = [] { return true; };
  std::vector<size_t> jobsWhenStored;
  DistParts().SaveWorkDocument = [&](const TMessageES&) {
    jobsWhenStored.push_back(NamesIn(kMonitor).size());
    return true;
  };
  UseRealConversion();
  Start();
  DropMail("a.eml", "+4917@sms.gw.test");
  DropMail("b.eml", "4917@myapi.example");
  for (int i = 0; i < 2; ++i) ProcessNextMailFile();
  EXPECT_EQ(jobsWhenStored, std::vector<size_t>{1});
  EXPECT_TRUE(Exists("c:\\gw\\work\\error\\b.eml"));
}

// The work document's received date is the mail's own instant, also in the hour a
// clock goes back, when its local stamp names two instants.
TEST_F(CommitRecordTest, WorkDocumentCarriesTheMailsOwnDate) {
  struct TZone {
    std::optional<std::string> Old;
    TZone() {
      if (const char* old = std::getenv("TZ")) Old = old;
      setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // POSIX rules: no zone files needed
      tzset();
    }
    ~TZone() {
      if (Old)
        setenv("TZ", Old->c_str(), 1);
      else
        unsetenv("TZ");
      tzset();
    }
  } zone;
  SetGlobal(RegValue::Dword("EnableAPI", 1));
  SetGlobal(RegValue::Dword("UseElsStore", 1));
  DistParts().ClusterHealth = [] { return std::string("OK;green"); };
  DistParts().CheckIndexes = [] { return std::string("OK indexes"); };
  DistParts().ConfigIndexPresent = [] { return true; };
  std::vector<std::string> received;
  DistParts().SaveWorkDocument = [&](const TMessageES& doc) {
    received.push_back(doc.Received);
    return true;
  };
  UseRealConversion();
  Start();
  // 00:30 UTC on the night summer time ends: 02:30 in summer time, the first of two.
  ASSERT_TRUE(test::WriteFile(NativePath("c:\\drop\\late.eml"),
                              "x-receiver: +4917@sms.gw.test\r\nFrom: <anna@example.test>\r\n"
                              "Date: Sun, 27 Oct 2024 00:30:00 +0000\r\n\r\nHello\r\n"));
  ProcessNextMailFile();
  EXPECT_EQ(received, std::vector<std::string>{"2024-10-27T02:30:00.000+02:00"});
}

// What a run stopped between the record and the renames leaves: the record, the
// temporary job files and the mails still in the drop directory.
TEST_F(CommitRecordTest, StartFinishesTheRecordedHandOverInsteadOfConvertingAgain) {
  Start();
  CleanupDistribution();
  const std::string tmp = NativePath(kTmp), monitor = NativePath(kMonitor);
  const std::string done = NativePath("c:\\drop\\done.eml"), other = NativePath("c:\\drop\\other.eml");
  const std::string newer = NativePath("c:\\drop\\newer.eml");
  ASSERT_TRUE(test::WriteFile(done, "done mail"));
  ASSERT_TRUE(test::WriteFile(other, "grown since"));
  ASSERT_TRUE(test::WriteFile(newer, "never recorded"));
  ASSERT_TRUE(test::WriteFile(tmp + "/.OUT-1-0.txt.1.0.part", "job one"));
  ASSERT_TRUE(test::WriteFile(monitor + "/OUT-1-1.txt", "job two"));  // renamed before
  ASSERT_TRUE(test::WriteFile(tmp + "/.OUT-2-0.txt.1.1.part", "job three"));
  const std::vector<TAtomicBatch::TPlannedGroup> plan = {
      {MailTag({done, 9}),
       {{tmp + "/.OUT-1-0.txt.1.0.part", monitor + "/OUT-1-0.txt"},
        {tmp + "/.OUT-1-1.txt.1.9.part", monitor + "/OUT-1-1.txt"}}},
      // Same name, another size: a later mail, converted as usual.
      {MailTag({other, 3}), {{tmp + "/.OUT-2-0.txt.1.1.part", monitor + "/OUT-2-0.txt"}}},
  };
  TCommitRecord record;
  record.SetDirectory(tmp);
  ASSERT_TRUE(record.Write(plan).ok());
  ConvertResult(0);
  Start();
  EXPECT_EQ(NamesIn(kMonitor), (std::vector<std::string>{"OUT-1-0.txt", "OUT-1-1.txt", "OUT-2-0.txt"}));
  EXPECT_EQ(test::ReadFile(monitor + "/OUT-1-0.txt"), "job one");
  EXPECT_FALSE(fs::exists(done));
  EXPECT_TRUE(Logged("Job files handed over before the restart: c:\\drop\\done.eml"));
  EXPECT_TRUE(NamesIn(kTmp).empty());
  while (ProcessNextMailFile() == 0 && !NamesIn("c:\\drop").empty()) {
  }
  EXPECT_EQ(Converted, (std::vector<std::string>{"c:\\drop\\newer.eml", "c:\\drop\\other.eml"}));
}

TEST(CommitRecordText, EveryNameComesBackAsWrittenAndNothingButAWholeRecordIsRead) {
  const std::vector<TAtomicBatch::TPlannedGroup> plan = {
      {MailTag({"/d/a b\n.eml", 12}), {{"/t/.x 1:2.part", "/m/OUT 1.txt"}, {"/t/y", "/m/z"}}},
      {MailTag({"/d/c.eml", 0}), {}},
  };
  const std::string text = FormatCommitRecord(plan);
  const auto back = ParseCommitRecord(text);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].Files[0].Temp, "/t/.x 1:2.part");
  EXPECT_EQ((*back)[0].Files[1].Target, "/m/z");
  const auto mail = MailOfTag((*back)[0].Tag);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->NativeName, "/d/a b\n.eml");
  EXPECT_EQ(mail->Size, 12);
  for (size_t cut = 0; cut < text.size(); ++cut)
    EXPECT_FALSE(ParseCommitRecord(text.substr(0, cut))) << cut;
  for (const char* bad : {"zevdist batch 1\nF 1:a 1:b\nend\n", "zevdist batch 1\nG 99:x\nend\n",
                          "zevdist batch 2\nend\n", "zevdist batch 1\nend\nmore"})
    EXPECT_FALSE(ParseCommitRecord(bad)) << bad;
  EXPECT_FALSE(MailOfTag("12"));
  EXPECT_FALSE(MailOfTag("x /d/a.eml"));
}

}  // namespace
}  // namespace zev
