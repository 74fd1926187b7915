// The envelope lines of a received-mail file as the decoder reads them: in the ANSI
// code page, the one encoding of every writer of the drop directory, so that the
// recipients the listener took come out of the decoder as they went in.
#include "zevdist/decoder/zevMIMEEnvelope.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "zevMIMETestFixture.h"
#include "zevdist/smtp/ReceivedMailFile.h"

namespace zev {
namespace {

using test::MailDecoderFixture;

const std::string kMessage = "From: a@b.example\r\nSubject: s\r\n\r\nBody\r\n";

// Sets the code page for one test; the decoder tests run no other threads.
class ScopedCodePage {
 public:
  explicit ScopedCodePage(const char* name) { ::setenv("ZEV_ANSI_CODEPAGE", name, 1); }
  ~ScopedCodePage() { ::unsetenv("ZEV_ANSI_CODEPAGE"); }
};

// What the listener writes, the decoder reads back unchanged, in the default code
// page and in another one.
TEST(MailEnvelopeTest, ListenersLinesReadBackAsWritten) {
  const struct {
    const char* CodePage;
    std::vector<std::string> Recipients;
    std::string FirstLine;  // the first line as stored
  } cases[] = {
      {nullptr,
       {"j\xC3\xBCrgen@sms.example", "\xE2\x82\xAC" "5@x.test", "4917000000201@sms.example"},
       "x-receiver: j\xFCrgen@sms.example\r\n"},
      {"WINDOWS-1251",
       {"\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD@sms.example"},
       "x-receiver: \xE8\xE2\xE0\xED@sms.example\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.CodePage ? c.CodePage : "default");
    std::unique_ptr<ScopedCodePage> codePage;
    if (c.CodePage) codePage = std::make_unique<ScopedCodePage>(c.CodePage);
    const std::string file = ReceivedMailEnvelope(c.Recipients, "10.0.0.1") + kMessage;
    EXPECT_TRUE(file.starts_with(c.FirstLine));
    const TMailEnvelope envelope = ParseMailEnvelope(file);
    EXPECT_EQ(envelope.Receivers, c.Recipients);
    EXPECT_EQ(envelope.RemoteIP, "10.0.0.1");
  }
}

class MailEnvelopeDecodeTest : public MailDecoderFixture {};

// Another writer's drop file in the code page: sender and recipients reach the
// decoded mail in UTF-8, not as "?".
TEST_F(MailEnvelopeDecodeTest, RecipientsAndSenderOfAnotherWriterInTheCodePage) {
  ASSERT_TRUE(test::WriteFile(NativePath("c:\\drop\\cp.eml"),
                              "X-Sender: m\xFCller@x.example\r\nx-receiver: j\xFCrgen@sms.example\r\n"
                              "x-receiver: \xC8ve@sms.example\r\n" + kMessage));
  TMailHandler mail = NewHandler();
  ASSERT_TRUE(mail.DecodeMessage("c:\\drop\\cp.eml"));
  EXPECT_EQ(mail.sTo, (std::vector<std::string>{"j\xC3\xBCrgen@sms.example",
                                                "\xC3\x88ve@sms.example"}));
  EXPECT_EQ(mail.sMailSender, "m\xC3\xBCller@x.example");
}

}  // namespace
}  // namespace zev
