// Small TNEF containers written attribute by attribute, each showing one trait or
// fault of a real container, and a mail that carries one as its attachment.
#pragma once

#include <glib.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zev::test {

// Attribute tags: the attribute's type in the high word, its id in the low word.
inline constexpr uint32_t kTnefVersion = 0x00089006;
inline constexpr uint32_t kTnefSubject = 0x00018004;
inline constexpr uint32_t kTnefDateSent = 0x00038005;
inline constexpr uint32_t kTnefRenddata = 0x00069002;  // begins an attachment
inline constexpr uint32_t kTnefTitle = 0x00018010;
inline constexpr uint32_t kTnefData = 0x0006800F;
inline constexpr uint32_t kTnefAttachMapi = 0x00069005;

class TnefBuilder {
 public:
  TnefBuilder() : FBytes("\x78\x9F\x3E\x22\x01\x00", 6) { Message(kTnefVersion, {"\0\0\1\0", 4}); }

  TnefBuilder& Message(uint32_t tag, std::string_view data) { return Attribute(1, tag, data); }
  TnefBuilder& Attach(uint32_t tag, std::string_view data) { return Attribute(2, tag, data); }
  // A whole attachment: its start, title (NUL-terminated as Outlook writes it) and data.
  TnefBuilder& File(const std::string& title, std::string_view data) {
    Attach(kTnefRenddata, std::string("\x01\x00\xFF\xFF\xFF\xFF", 6) + std::string(8, '\0'));
    Attach(kTnefTitle, title + '\0');
    return Attach(kTnefData, data);
  }
  // An attribute whose checksum does not match its data.
  TnefBuilder& BadChecksum(uint32_t tag, std::string_view data) {
    Attribute(2, tag, data);
    FBytes.back() = static_cast<char>(FBytes.back() + 1);
    return *this;
  }
  TnefBuilder& Raw(std::string_view bytes) {
    FBytes.append(bytes);
    return *this;
  }
  const std::string& Bytes() const { return FBytes; }

 private:
  TnefBuilder& Attribute(uint8_t level, uint32_t tag, std::string_view data) {
    uint16_t sum = 0;
    for (unsigned char c : data) sum = static_cast<uint16_t>(sum + c);
    FBytes += static_cast<char>(level);
    AppendLe(tag, 4);
    AppendLe(static_cast<uint32_t>(data.size()), 4);
    FBytes.append(data);
    AppendLe(sum, 2);
    return *this;
  }
  void AppendLe(uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) FBytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  std::string FBytes;
};

// A mail with a plain body and the container as winmail.dat of the given type.
inline std::string TnefMail(const std::string& type, const std::string& container) {
  gchar* encoded =
      g_base64_encode(reinterpret_cast<const guchar*>(container.data()), container.size());
  std::string mail =
      "x-receiver: t@sms.example\r\nx-remote-ip: 10.0.0.1\r\nFrom: t@b.example\r\n"
      "Subject: Outlook\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n"
      "\r\n--b\r\nContent-Type: text/plain\r\n\r\nBody\r\n--b\r\nContent-Type: " +
      type +
      "; name=\"winmail.dat\"\r\nContent-Disposition: attachment; filename=\"winmail.dat\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      encoded + "\r\n--b--\r\n";
  g_free(encoded);
  return mail;
}

}  // namespace zev::test
