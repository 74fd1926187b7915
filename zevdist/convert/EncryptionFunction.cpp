/*
 * Encrypts text for job files and cluster documents. The pass phrase and the text both become
 * UTF-16LE bytes, the phrase's SHA-256 digest keys AES-128-CBC, and the cipher bytes come back as
 * Base64. OpenSSL does the hashing, the encryption and the encoding, while the helpers only
 * convert bytes.
 */
#include "zevdist/convert/EncryptionFunction.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/Utf16.h"

namespace zev {
namespace {

// Each code unit is written low byte first, so 'A' (0x0041) gives 41 00; a character outside the
// BMP becomes two surrogate units, four bytes.
std::vector<unsigned char> Utf16LeBytes(const std::string& utf8) {
  const std::u16string units = Utf8ToUtf16(utf8);
  std::vector<unsigned char> bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes.push_back(static_cast<unsigned char>(u & 0xFF));
    bytes.push_back(static_cast<unsigned char>(u >> 8));
  }
  return bytes;
}

std::string Base64(const std::vector<unsigned char>& bytes) {
  // Four characters for each started group of three bytes, e.g. 16 bytes give 24. EVP_EncodeBlock
  // returns the count without its NUL, and resize trims to that count.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::string EncryptText(const std::string& text, const std::string& passPhrase) {
  if (passPhrase.empty()) throw std::invalid_argument("empty pass phrase");
  if (text.empty()) return "";
  const std::vector<unsigned char> phrase = Utf16LeBytes(passPhrase);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // EVP_aes_128_cbc reads only the first 16 of the 32 digest bytes as its key.
  if (!EVP_Digest(phrase.data(), phrase.size(), digest, nullptr, EVP_sha256(), nullptr))
    throw std::runtime_error("SHA-256 failed");
  const unsigned char iv[16] = {};

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  const std::vector<unsigned char> plain = Utf16LeBytes(text);
  // The one extra block holds the PKCS #7 padding of 1 to 16 bytes; "ab" is 4 bytes and pads to
  // 16.
  std::vector<unsigned char> cipher(plain.size() + 16);
  int len = 0, finalLen = 0;
  if (!ctx || !EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, digest, iv) ||
      !EVP_EncryptUpdate(ctx.get(), cipher.data(), &len, plain.data(),
                         static_cast<int>(plain.size())) ||
      !EVP_EncryptFinal_ex(ctx.get(), cipher.data() + len, &finalLen))
    throw std::runtime_error("AES-128-CBC encryption failed");
  cipher.resize(static_cast<size_t>(len + finalLen));
  return Base64(cipher);
}


}  // namespace zev
