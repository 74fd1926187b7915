// The distributor's own table against the settings catalogue: a value added to,
// renamed in or given another default in one of them fails here until the other
// follows.
#include <gtest/gtest.h>

#include "support/CatalogMatch.h"
#include "zevdist/service/DistribConfig.h"

namespace zev {
namespace {

TEST(DistribConfigCatalog, TableAndCatalogueAgree) {
  EXPECT_EQ(SettingsKeyPath("ZEVdistrib"), kDistribKey);
  test::ExpectTableMatchesCatalog(DistribConfigFacts(), "ZEVdistrib");
}

}  // namespace
}  // namespace zev
