/*
 * Tests the message-store text encryption. The Base64 length follows the UTF-16 length of the text
 * in 16-byte cipher blocks, equal inputs give equal output, and the default pass phrase comes from
 * the settings. The openssl command line, given a hand-derived key and a zero IV, gets the
 * UTF-16LE text back.
 */
#include "zevdist/convert/EncryptionFunction.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>

#include "common/zevGlobalConfig.h"
#include "platform/Process.h"
#include "support/TempHome.h"

namespace zev {
namespace {

const std::string kPhrase = "qpwo r71  e,:mu70;;481h kx,ttz5151ewg .,7nbc 3 yk6t4ph2jm6q32q";

TEST(EncryptionFunctionTest, CipherLengthFollowsTheUtf16Length) {
  const struct {
    std::string Text;
    size_t Base64Length;
  } cases[] = {
      {"", 0},
      {"1234567", 24},                           // 14 bytes -> one block
      {"12345678", 44},                          // 16 bytes -> two blocks
      {"\xF0\x9F\x98\x80" "12345", 24},          // a surrogate pair counts twice
      {"\xC3\xA4\xC3\xB6\xC3\xBC" "abcde", 44},  // 8 code units from 12 UTF-8 bytes
  };
  // Each 3 bytes give 4 Base64 characters, so 16 bytes make 24 characters and 32 bytes make 44;
  // the output must be a single line.
  for (const auto& c : cases) {
    const std::string out = EncryptText(c.Text, kPhrase);
    EXPECT_EQ(out.size(), c.Base64Length) << c.Text;
    EXPECT_EQ(out.find('\n'), std::string::npos);
  }
  // 16 bytes leave one byte in the last 3-byte group, so characters 22 and 23 are padding.
  EXPECT_EQ(EncryptText("1234567", kPhrase).substr(22), "==");
  EXPECT_EQ(EncryptText("Same", kPhrase), EncryptText("Same", kPhrase));
  EXPECT_NE(EncryptText("Same", kPhrase), EncryptText("Same", "other"));
  EXPECT_THROW(EncryptText("x", ""), std::invalid_argument);
}

TEST(EncryptionFunctionTest, DefaultPassPhraseComesFromTheSettings) {
  test::TempHome home;
  TGlobalConfig config;
  ASSERT_TRUE(ReadGlobalConfig(nullptr, config));
  EXPECT_EQ(config.MsgStorePassPhrase, kPhrase);
}

// An independent implementation decrypts what we wrote: the openssl command line
// with the key derived by hand.
TEST(EncryptionFunctionTest, OpensslCommandLineDecryptsIt) {
  test::TempHome home;
  std::string phraseLe;
  // Each character is followed by a zero byte, which is the UTF-16LE form of this ASCII phrase;
  // the first 16 bytes of its SHA-256 digest, as 32 hex digits, are the AES-128 key.
  for (char c : kPhrase) phraseLe += std::string{c, '\0'};
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(phraseLe.data()), phraseLe.size(), digest);
  char key[33];
  for (int i = 0; i < 16; ++i) std::snprintf(key + 2 * i, 3, "%02x", digest[i]);

  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC 100";
  ASSERT_TRUE(test::WriteFile(home / "in.b64", EncryptText(text, kPhrase) + "\n"));
  const ProcessResult r =
      RunProgram({"openssl", "enc", "-d", "-aes-128-cbc", "-a", "-A", "-K", key, "-iv",
                  std::string(32, '0'), "-in", home / "in.b64", "-out", home / "out.bin"});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  // Eleven characters as UTF-16LE make 22 bytes; the euro sign is the unit 0x20AC, written low
  // byte first.
  const std::string expected =
      std::string("G\0r\0\xFC\0\xDF\0e\0 \0\xAC\x20 \0" "1\0" "0\0" "0\0", 22);
  EXPECT_EQ(test::ReadFile(home / "out.bin"), expected);
}

}  // namespace
}  // namespace zev
