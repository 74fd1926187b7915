// Whether an address can go into the gateway's files: UTF-8 that the ANSI code page
// in force carries as it is, whichever code page ZEV_ANSI_CODEPAGE names.
#include "zevdist/smtp/SmtpPath.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace zev {
namespace {

TEST(SmtpPathTest, AddressTextByCodePage) {
  const std::string ivan = "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD@x.test";
  const std::string juergen = "j\xC3\xBCrgen@x.test";
  const std::string euro = "\xE2\x82\xAC@x.test";
  const struct {
    const char* CodePage;  // nullptr: the default, Windows-1252
    std::string Address;
    TAddressText Expected;
  } cases[] = {
      {nullptr, "plain@x.test?", TAddressText::Ok},
      {nullptr, juergen, TAddressText::Ok},
      {nullptr, euro, TAddressText::Ok},
      {nullptr, ivan, TAddressText::NotInCodePage},
      {nullptr, "\xE6\x97\xA5@x.test", TAddressText::NotInCodePage},
      {nullptr, "j\xFCrgen@x.test", TAddressText::NotUtf8},
      {nullptr, "\xED\xA0\x80@x.test", TAddressText::NotUtf8},  // a surrogate
      {"WINDOWS-1251", ivan, TAddressText::Ok},
      {"WINDOWS-1251", juergen, TAddressText::NotInCodePage},
      {"ISO-8859-1", euro, TAddressText::NotInCodePage},
      {"UTF-8", "\xE6\x97\xA5@x.test", TAddressText::Ok},
  };
  for (const auto& c : cases) {
    if (c.CodePage)
      ::setenv("ZEV_ANSI_CODEPAGE", c.CodePage, 1);
    else
      ::unsetenv("ZEV_ANSI_CODEPAGE");
    EXPECT_EQ(CheckAddressText(c.Address), c.Expected)
        << (c.CodePage ? c.CodePage : "default") << ": " << c.Address;
  }
  ::unsetenv("ZEV_ANSI_CODEPAGE");
}

}  // namespace
}  // namespace zev
