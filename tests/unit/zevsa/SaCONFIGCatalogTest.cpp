// The attendant's tables (its own key and the communication service's) against
// the settings catalogue: a value added to, renamed in or given another default in
// one of them fails here until the other follows.
#include <gtest/gtest.h>

#include "support/CatalogMatch.h"
#include "zevsa/SaCONFIG.h"

namespace zev {
namespace {

TEST(SaCONFIGCatalog, TablesAndCatalogueAgree) {
  EXPECT_EQ(SettingsKeyPath("ZEVsa"), kAttendantKey);
  EXPECT_EQ(SettingsKeyPath("ZEVSvc"), kComServiceKey);
  test::ExpectTableMatchesCatalog(AttendantConfigFacts(), "ZEVsa");
  test::ExpectTableMatchesCatalog(ComServiceConfigFacts(), "ZEVSvc");
}

}  // namespace
}  // namespace zev
