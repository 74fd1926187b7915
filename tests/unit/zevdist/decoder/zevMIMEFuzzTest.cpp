// Truncated and mangled variants of the fixture mails (and of the TNEF container
// inside one) must decode without a crash and without a file outside the
// attachment directory. Deterministic: a fixed seed and a fixed number of variants.
#include <glib.h>
#include <gtest/gtest.h>

#include <random>

#include "zevdist/decoder/zevMIME.h"
#include "zevdist/decoder/zevMIMETnef.h"
#include "zevMIMETestFixture.h"

namespace zev {
namespace {

using test::MailDecoderFixture;

constexpr int kVariantsPerMail = 24;
constexpr int kTnefVariants = 300;

class Mangler {
 public:
  explicit Mangler(uint32_t seed) : FRandom(seed) {}

  std::string Variant(std::string text) {
    if (text.empty()) return text;
    switch (Pick(6)) {
      case 0:  // cut anywhere
        return text.substr(0, Pick(text.size()));
      case 1:  // random bytes, NUL and 8-bit included
        for (int i = 0, n = 1 + static_cast<int>(Pick(8)); i < n; ++i)
          text[Pick(text.size())] = static_cast<char>(Pick(256));
        return text;
      case 2: {  // drop a stretch
        const size_t at = Pick(text.size());
        return text.erase(at, Pick(text.size() - at + 1));
      }
      case 3: {  // repeat a stretch
        const size_t at = Pick(text.size());
        return text.insert(at, text.substr(at, Pick(200)));
      }
      case 4: {  // structure where it does not belong
        static const char* kNoise[] = {"\r\n--b3\r\n",
                                       "\r\n--outer--\r\n",
                                       "\r\nContent-Type: multipart/mixed; boundary=b4\r\n\r\n",
                                       "\r\nContent-Transfer-Encoding: base64\r\n",
                                       "=?utf-8?B?",
                                       "\r\n\r\n",
                                       "filename=\"../x.pdf\""};
        return text.insert(Pick(text.size()), kNoise[Pick(std::size(kNoise))]);
      }
      default:  // line ends of the other kind
        for (char& c : text)
          if (c == '\r' && Pick(2) == 0) c = '\n';
        return text;
    }
  }

 private:
  size_t Pick(size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(FRandom);
  }
  std::mt19937 FRandom;
};

class MailFuzzTest : public MailDecoderFixture {};

TEST_F(MailFuzzTest, MangledMailsDecodeWithoutHarm) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(test::MailFixture("")))
    if (e.path().extension() == ".eml") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_FALSE(names.empty());
  Mangler mangler(20240131);
  int decoded = 0;
  for (const std::string& name : names) {
    const std::string original = test::ReadFile(test::MailFixture(name));
    for (int i = 0; i < kVariantsPerMail; ++i) {
      const std::string path = "c:\\drop\\" + std::to_string(i) + "-" + name;
      ASSERT_TRUE(test::WriteFile(NativePath(path), mangler.Variant(original)));
      TMailHandler mail = NewHandler();
      mail.bSaveAttach = true;
      if (mail.DecodeMessage(path)) {
        ++decoded;
        EXPECT_FALSE(mail.sTo.empty()) << path;
        EXPECT_FALSE(mail.sRemoteIP.empty()) << path;
      }
      for (const std::string& saved : mail.sAttachments)
        EXPECT_FALSE(WithoutPrefix(saved).empty()) << saved;
    }
  }
  EXPECT_GT(decoded, 0);  // most variants keep an x-receiver line
  EXPECT_EQ(FilesOutsideAttachments(), std::vector<std::string>{});
  for (const std::string& saved : AttachmentFiles())
    EXPECT_FALSE(WithoutPrefix(saved).empty()) << saved;
}

// The container straight from the fixture, mangled before libytnef sees it.
TEST(TnefFuzzTest, MangledContainersParseWithoutHarm) {
  const std::string mail = test::ReadFile(test::MailFixture("tnef.eml"));
  const size_t start = mail.find("\r\n\r\n", mail.find("filename=\"winmail.dat\"")) + 4;
  const std::string encoded = mail.substr(start, mail.find("\r\n--b4--") - start);
  gsize size = 0;
  guchar* raw = g_base64_decode(encoded.c_str(), &size);
  const std::string container(reinterpret_cast<const char*>(raw), size);
  g_free(raw);
  TTnefMessage tnef;
  std::string error;
  ASSERT_TRUE(ParseTnef(container, 100, tnef, error)) << error;
  ASSERT_EQ(tnef.Parts.size(), 3u);

  Mangler mangler(7);
  for (int i = 0; i < kTnefVariants; ++i) {
    if (ParseTnef(mangler.Variant(container), 2, tnef, error)) {
      EXPECT_LE(tnef.Parts.size(), 2u);
    }
  }
}

}  // namespace
}  // namespace zev
