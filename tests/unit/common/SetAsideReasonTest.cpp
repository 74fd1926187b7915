#include "common/SetAsideReason.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/TempHome.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void SetModified(const std::string& path, TimePoint t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  const timespec times[2] = {{0, UTIME_OMIT}, {ns / 1000000000, ns % 1000000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class SetAsideReasonTest : public ::testing::Test {
 protected:
  std::string Mail(const std::string& name, const std::string& content = "mail") {
    const std::string path = FHome / ("error/" + name);
    EXPECT_TRUE(test::WriteFile(path, content));
    return path;
  }
  test::TempHome FHome;
  const TSetAsideReason FWhy{"2024-05-30T12:00:00.000+02:00", "0A1B2C3D4E5F", "c:\\drop\\m.eml", 8,
                             "Filter Role Based Move File To SPAM: a rule\r\nmatched"};
};

TEST_F(SetAsideReasonTest, ReadsBackForItsMailOnlyAndStaysOneLinePerField) {
  const std::string mail = Mail("m.eml");
  ASSERT_TRUE(WriteSetAsideReason(mail, FWhy));
  EXPECT_EQ(SetAsideReasonPath(mail), FHome / "error/.reason/m.eml");
  const auto read = ReadSetAsideReason(mail);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Time, FWhy.Time);
  EXPECT_EQ(read->Transaction, FWhy.Transaction);
  EXPECT_EQ(read->File, FWhy.File);
  EXPECT_EQ(read->Result, 8);
  EXPECT_EQ(read->Reason, "Filter Role Based Move File To SPAM: a rule  matched");

  // Another mail of that name in its place (a later one set aside under a name
  // reused, or one dropped there by hand): the old reason is not its reason.
  const auto stillThere = std::filesystem::last_write_time(mail);
  ASSERT_TRUE(test::WriteFile(mail, "another mail"));
  EXPECT_FALSE(ReadSetAsideReason(mail));
  ASSERT_TRUE(test::WriteFile(mail, "mail"));
  std::filesystem::last_write_time(mail, stillThere + 1s);
  EXPECT_FALSE(ReadSetAsideReason(mail)) << "same size, another date";

  EXPECT_FALSE(WriteSetAsideReason(FHome / "error/none.eml", FWhy)) << "no mail, no reason";
  EXPECT_FALSE(fs::exists(FHome / "error/.reason/none.eml"));
  EXPECT_TRUE(RemoveSetAsideReason(mail));
  EXPECT_FALSE(fs::exists(SetAsideReasonPath(mail)));
  EXPECT_TRUE(RemoveSetAsideReason(mail)) << "none is no error";
}

TEST_F(SetAsideReasonTest, OrphansGoOnceTheirWriteIsOver) {
  const TimePoint now = std::chrono::system_clock::now();
  struct Case {
    const char* Name;
    bool MailStays;       // the mail the reason was written for stays as it is
    bool Replaced;        // another mail of that name took its place
    TimePoint Written;    // the reason's date
    bool Removed;
  };
  const Case cases[] = {
      {"kept.eml", true, false, now - 1h, false},
      {"gone.eml", false, false, now - 1h, true},
      {"replaced.eml", false, true, now - 1h, true},
      {"justwritten.eml", false, false, now + 1h, false},  // its writer may be at work
  };
  for (const Case& c : cases) {
    const std::string mail = Mail(c.Name);
    ASSERT_TRUE(WriteSetAsideReason(mail, FWhy));
    if (!c.MailStays) fs::remove(mail);
    if (c.Replaced) Mail(c.Name, "replaced by a longer one");
    SetModified(SetAsideReasonPath(mail), c.Written);
  }
  // A write cut short leaves its temporary file.
  const std::string part = FHome / "error/.reason/.kept.eml.123.0.part";
  ASSERT_TRUE(test::WriteFile(part, "Time: "));
  SetModified(part, now - 1h);

  EXPECT_EQ(RemoveOrphanedReasons(FHome / "error", now), 3);
  for (const Case& c : cases)
    EXPECT_EQ(fs::exists(FHome / ("error/.reason/" + std::string(c.Name))), !c.Removed) << c.Name;
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(RemoveOrphanedReasons(FHome / "nowhere", now), 0);
}

}  // namespace
}  // namespace zev
