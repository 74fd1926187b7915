// Attachment files as the decoder leaves them: a mail converted again writes the
// same names (no second set of copies), and a file appears in the attachment
// directory whole or not at all, whatever moment the process stops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "common/ksLib2.h"
#include "support/FaultInjectionFileOps.h"
#include "zevMIMETestFixture.h"
#include "zevdist/decoder/zevMIME.h"

namespace zev {
namespace {

using test::MailDecoderFixture;

class AttachmentFileTest : public MailDecoderFixture {
 protected:
  // A fixture mail in the drop directory, last written at the given time.
  std::string DropWrittenAt(const std::string& name, TimePoint written) {
    const std::string configured = Drop(name);
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch()).count();
    const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000},
                               {ns / 1'000'000'000, ns % 1'000'000'000}};
    EXPECT_EQ(::utimensat(AT_FDCWD, NativePath(configured).c_str(), times, 0), 0);
    return configured;
  }
  std::vector<std::string> Decoded(const std::string& configured) {
    TMailHandler mail = NewHandler();
    mail.bSaveAttach = true;
    EXPECT_TRUE(mail.DecodeMessage(configured));
    return mail.sAttachments;
  }
};

// After a crash, or when its job files could not be handed over, a mail is
// converted again: it gets the names of the first time, and its files replace
// the earlier copies. The prefix keeps its form: "[", the stamp of the mail file's
// last write, a number from 100 to 998, "]".
TEST_F(AttachmentFileTest, RepeatedConversionWritesTheSameNames) {
  const TimePoint written = FromLocalTime(2024, 1, 31, 12, 0, 0, 250);
  for (const char* file : {"attachments.eml", "tnef.eml", "hostile-names.eml"}) {
    SCOPED_TRACE(file);
    std::filesystem::remove_all(NativePath("c:\\att"));
    const std::string mailFile = DropWrittenAt(file, written);
    const std::vector<std::string> first = Decoded(mailFile);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(Decoded(mailFile), first);
    std::vector<std::string> sorted = first;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(AttachmentFiles(), sorted);                              // no second copy
    EXPECT_EQ(FilesOutsideAttachments(), std::vector<std::string>{});  // nothing left in tmp
    const std::string prefix = first[0].substr(0, 22);
    EXPECT_EQ(prefix.substr(0, 18), "[" + CompactStamp(written));
    const int number = std::stoi(prefix.substr(18, 3));
    EXPECT_TRUE(number >= 100 && number <= 998) << prefix;
  }
}

// The process stopped after each file operation in turn, and the disk then holding
// only what was synced: a file in the attachment directory is always whole. What
// a stop leaves half made lies in the directory's "tmp" folder, which the
// distributor empties at start-up.
TEST_F(AttachmentFileTest, AFileIsWholeOrAbsentAfterAStopAtAnyPoint) {
  const std::string mailFile = Drop("attachments.eml");
  const std::string att = NativePath("c:\\att"), tmp = NativePath("c:\\att\\tmp");
  int64_t operations = 0;
  {
    test::FaultInjectionFileOps ops;
    ASSERT_EQ(Decoded(mailFile).size(), 1u);
    operations = ops.Operations();
    const auto journal = ops.Journal();
    const auto renamed = std::find_if(journal.begin(), journal.end(), [&](const std::string& j) {
      return j.starts_with("rename " + tmp + "/") && j.find(" " + att + "/[") != std::string::npos;
    });
    EXPECT_NE(renamed, journal.end()) << ::testing::PrintToString(journal);
    for (const std::string& j : journal)
      if (j.starts_with("open ")) {
        EXPECT_TRUE(j.starts_with("open " + tmp + "/")) << j;
      }
  }
  ASSERT_GT(operations, 0);
  for (int64_t cut = 0; cut < operations; ++cut) {
    SCOPED_TRACE("stopped after operation " + std::to_string(cut));
    std::filesystem::remove_all(att);
    test::FaultInjectionFileOps ops;
    ops.CutAfter(cut);
    Decoded(mailFile);
    ops.DropUnsyncedData();
    for (const std::string& name : AttachmentFiles())
      EXPECT_EQ(test::ReadFile(att + "/" + name), "%PDF-1.4 test report") << name;
  }
}

}  // namespace
}  // namespace zev
