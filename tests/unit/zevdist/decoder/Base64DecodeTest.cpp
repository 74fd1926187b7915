// The decoder of base64 parts: the same bytes as GMime's decoding stream for what
// mailers send, and a defined result for what they should not.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "zevdist/decoder/Base64Decode.h"

namespace zev {
namespace {

// GMime's encoding of bytes: lines of 76 characters with LF, padded.
std::string GMimeEncoded(const std::string& bytes) {
  std::string out(bytes.size() * 2 + 16, '\0');
  int state = 0;
  guint32 save = 0;
  const size_t n = g_mime_encoding_base64_encode_close(
      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
      reinterpret_cast<unsigned char*>(out.data()), &state, &save);
  out.resize(n);
  return out;
}

std::string GMimeDecoded(const std::string& text) {
  std::string out(text.size() + 3, '\0');
  int state = 0;
  guint32 save = 0;
  const size_t n = g_mime_encoding_base64_decode_step(
      reinterpret_cast<const unsigned char*>(text.data()), text.size(),
      reinterpret_cast<unsigned char*>(out.data()), &state, &save);
  out.resize(n);
  return out;
}

std::string Decoded(const std::string& text) {
  std::string out = "kept:";
  AppendBase64Decoded(out, text);
  return out.substr(5);
}

TEST(Base64DecodeTest, GivesGMimesBytesForEveryLengthAndLineEnding) {
  std::mt19937 rng(7);
  for (size_t length = 0; length < 300; ++length) {
    std::string bytes(length, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    std::string text = GMimeEncoded(bytes);
    ASSERT_EQ(Decoded(text), bytes) << length;
    ASSERT_EQ(Decoded(text), GMimeDecoded(text)) << length;
    // The same with CR LF line ends, as a mail on the wire has them.
    std::string crlf;
    for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_EQ(Decoded(crlf), bytes) << length;
  }
}

TEST(Base64DecodeTest, WhatMailersShouldNotSendHasADefinedResult) {
  const struct {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QQ==", "A"},
      {"QUI", "AB"},              // padding left out
      {"QQ", "A"},
      {"Q", ""},                  // a lone character carries no whole byte
      {"Q U\tJ\r\nD", "ABC"},     // blanks and breaks anywhere
      {"QU*JD!", "ABC"},          // bytes outside the alphabet are skipped
      {"QQ==QUJD", "A"},          // "=" ends the data
      {"", ""},
      {"====", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Decoded(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace zev
