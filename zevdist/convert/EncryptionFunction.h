// EncryptionFunction: protects message texts stored in job files and cluster
// documents. The readers of those files decrypt with the same parameters, so all
// of them are part of the stored format: the pass phrase's UTF-16LE bytes hashed
// with SHA-256, the first 16 digest bytes as AES-128 key, CBC with a zero
// initialisation vector, PKCS #7 padding, the text as UTF-16LE bytes, and the
// cipher bytes as one line of Base64.
//
// Stateless; any thread. The pass phrase comes from the MsgStorePassPhrase setting.
#pragma once

#include <string>

namespace zev {

// Base64 of the text (UTF-8 in) encrypted with the pass phrase, which must not be
// empty (std::invalid_argument otherwise); "" for "". Throws std::runtime_error
// when the cipher fails.
std::string EncryptText(const std::string& text, const std::string& passPhrase);

}  // namespace zev
