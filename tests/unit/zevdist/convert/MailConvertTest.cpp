// The conversion's first steps: a mail file that is gone is reported before
// anything else is done with it.
#include <gtest/gtest.h>

#include "../DistFixture.h"

namespace zev {
namespace {

class MailConvertTest : public test::DistFixture {};

TEST_F(MailConvertTest, MissingFileIsReportedFirstAndAlone) {
  UseRealConversion();
  Start();
  const size_t mark = LogMessages().size();
  EXPECT_EQ(ConvertNow("c:\\drop\\gone.eml"), static_cast<int>(TConvertResult::FileNotFound));
  const auto log = LogMessages();
  ASSERT_EQ(log.size(), mark + 1);
  EXPECT_EQ(log.back(), "File not found: c:\\drop\\gone.eml");
  // A file that is there is looked at for use first, then decoded.
  Drop("here.eml");
  EXPECT_EQ(ConvertNow("c:\\drop\\here.eml"), static_cast<int>(TConvertResult::Error));
  EXPECT_TRUE(Logged("Check file is in use by other process: c:\\drop\\here.eml", mark + 1));
}

}  // namespace
}  // namespace zev
