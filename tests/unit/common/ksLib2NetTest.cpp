/*
 * Tests the IPv4 helpers of ksLib2: parsing dotted addresses and wildcard masks, matching an
 * address against an allow list, validating such a list, and reading the host name and local
 * address.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/ksLib2.h"

namespace zev {
namespace {

TEST(ParseDottedAddressTest, ValuesAndFailures) {
  struct Case {
    const char* Text;
    bool Ok;
    int64_t Value;
  };
  const Case cases[] = {
      {"10.1.2.3", true, 0x0A010203},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"0.0.1.300", true, 256 + 300},  // no range check
      {"+1.-1.0.0", true, 0x01000000 - 0x10000},
      {"10.1.2", false, 0},      // third part empty
      {"10.1.2.3.4", false, 0},  // fourth part "3.4"
      {"10.1.x.3", false, 0},
      {"10..2.3", false, 0},
      {"", false, 0},
      {"1.2.3.99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    // The value -7 only marks an untouched output; the value is checked only on success, so what a
    // failure leaves behind is not tested.
    int64_t value = -7;
    EXPECT_EQ(ParseDottedAddress(c.Text, value), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(value, c.Value) << c.Text;
    }
  }
}

TEST(ParseAddressMaskTest, LeftmostWildcardDecides) {
  struct Case {
    const char* Text;
    bool Ok;
    int64_t Mask;
  };
  const Case cases[] = {
      {"10.1.2.3", true, 0xFFFFFFFF}, {"10.1.2.*", true, 0xFFFFFF00},
      {"10.1.*.*", true, 0xFFFF0000}, {"10.*.5.5", true, 0xFF000000},
      {"*.1.2.3", true, 0},           {"10.1.2", false, 0xFFFFFFFF},
      {"", false, 0xFFFFFFFF},        {"*", false, 0xFFFFFF00},
  };
  for (const Case& c : cases) {
    int64_t mask = -7;
    EXPECT_EQ(ParseAddressMask(c.Text, mask), c.Ok) << c.Text;
    // The mask is checked on failure too, so the value left after a failed parse is part of what
    // the cases fix.
    EXPECT_EQ(mask, c.Mask) << c.Text;
  }
}

TEST(IsAddressAllowedTest, MatchesItemsUnderTheirMask) {
  struct Case {
    const char* Address;
    const char* List;
    bool Allowed;
  };
  const Case cases[] = {
      {"10.1.2.3", "10.1.*.*", true},
      {"10.1.2.3", "10.2.*.*", false},
      {"127.0.0.1", "", true},
      {" 127.0.0.1 ", "10.2.3.4", true},
      {"10.1.2.3", "", false},
      {"10.1.2.3", "  ", false},
      {"10.9.9.9", "10.*.5.5", true},  // the leftmost wildcard ignores what follows
      {"11.9.9.9", "10.*.5.5", false},
      {"10.1.2.3", "192.168.0.1, 10.1.2.3", true},
      {"10.1.2.3", "bad,10.1.2", false},
      {"10.1.2.3", "bad 10.1.2.*", true},  // a broken item is skipped
      {"10.1.2.3", "*.*.*.*", true},
      {"not.an.ip.addr", "*.*.*.*", false},
      {"10.1.2.4", "10.1.2.3", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsAddressAllowed(c.Address, c.List), c.Allowed) << c.Address << " in " << c.List;
}

TEST(IsValidAddressListTest, EveryItemMustBeAPattern) {
  EXPECT_TRUE(IsValidAddressList("10.1.2.3,192.168.*.*"));
  EXPECT_TRUE(IsValidAddressList(""));
  EXPECT_FALSE(IsValidAddressList("*.*.*.*"));  // though it would match every address
  EXPECT_FALSE(IsValidAddressList("10.1.2.3,10.1.2"));
  EXPECT_FALSE(IsValidAddressList("10.1.2.x"));
  EXPECT_FALSE(IsValidAddressList("10.1.2.3,"));  // trailing comma: an empty item
}

TEST(HostTest, ComputerNameIsTheHostName) {
  char host[256] = {};
  // Passing one byte less than the buffer keeps the last byte zero, so the name is terminated even
  // if it is cut.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(ComputerName(), host);
}

TEST(HostTest, LocalAddressIsADottedQuadOrEmpty) {
  const std::string address = LocalAddress();
  if (address.empty()) GTEST_SKIP() << "host name does not resolve here";
  int64_t value = 0;
  EXPECT_TRUE(ParseDottedAddress(address, value)) << address;
  // A parsed local address must fit in 32 bits.
  EXPECT_GE(value, 0);
  EXPECT_LE(value, 0xFFFFFFFF);
}

}  // namespace
}  // namespace zev
