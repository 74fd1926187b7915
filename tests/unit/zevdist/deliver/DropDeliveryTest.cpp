// The two ways into the drop directory give the worker the same file: a message
// piped to zevdeliver as a mail server hands it to a command (LF or CR LF, not
// dot-stuffed) and the same message sent to the listener as a mail server sends it
// over SMTP (CR LF, dot-stuffed) are stored byte for byte alike, and both draw the
// line at MaxFileSize (the message's size, envelope lines not counted) in the same
// place.
#include <gtest/gtest.h>
#include <sysexits.h>

#include <filesystem>
#include <regex>

#include "DeliverRun.h"
#include "unit/zevdist/smtp/ServerModulFixture.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using test::SmtpPeer;

class DropDeliveryTest : public test::ServerModulFixture {
 protected:
  void SetUp() override {
    ServerModulFixture::SetUp();
    Start();
  }
  // The one mail in the drop directory, taken out of it; "" when there is none.
  static std::string TakeMail() {
    const auto names = DropFiles();
    if (names.size() != 1) return "";
    const std::string mail = OnlyMail();
    fs::remove(DropDir() + "/" + names[0]);
    return mail;
  }
  // The listener's reply to the data of a message sent to a@x.test.
  int SendOverSmtp(const std::string& wire) {
    auto peer = Greeted();
    return Deliver(*peer, "a@x.test", wire);
  }
};

TEST_F(DropDeliveryTest, PipedAndSentOverSmtpTheMessageMakesTheSameFile) {
  const struct {
    std::string Piped;  // as a mail server pipes it into zevdeliver
    std::string Wire;   // as it sends it to the listener
  } cases[] = {
      {"Subject: a\n\nline\n", "Subject: a\r\n\r\nline\r\n"},
      {"Subject: b\r\n\r\nline\r\n", "Subject: b\r\n\r\nline\r\n"},
      {"Subject: c\n\nno line end", "Subject: c\r\n\r\nno line end\r\n"},
      {"Subject: d\n\n.\n..two\n.x\n", "Subject: d\r\n\r\n..\r\n...two\r\n..x\r\n"},
      {"Subject: e\r\n\r\nbare\rCR, mixed\nends\r\n", "Subject: e\r\n\r\nbare\rCR, mixed\r\nends\r\n"},
      {"Subject: f\n\nUmlaute \xC4\xD6\xDC \xE4\xF6\xFC\n",
       "Subject: f\r\n\r\nUmlaute \xC4\xD6\xDC \xE4\xF6\xFC\r\n"},
      // A client's own envelope fields are renamed either way.
      {"X-Receiver: evil@x.test\nx-remote-ip: 192.0.2.66\nx-sender: boss@x.test\nSubject: g\n\n"
       "x-receiver: in the body stays\n",
       "X-Receiver: evil@x.test\r\nx-remote-ip: 192.0.2.66\r\nx-sender: boss@x.test\r\n"
       "Subject: g\r\n\r\nx-receiver: in the body stays\r\n"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(SendOverSmtp(c.Wire), 250) << c.Wire;
    const std::string listener = TakeMail();
    const auto run = test::RunDeliver({"a@x.test"}, c.Piped);
    ASSERT_EQ(run.Code, EX_OK) << run.Err;
    const std::string piped = TakeMail();
    EXPECT_EQ(piped, listener);
    EXPECT_EQ(piped.rfind(Head({"a@x.test"}), 0), 0u) << piped;
    // No LF without its CR.
    EXPECT_FALSE(std::regex_search(piped, std::regex("[^\r]\n"))) << piped;
  }
}

TEST_F(DropDeliveryTest, BothTakeAMessageUpToMaxFileSizeAndRefuseOneOctetMore) {
  for (const size_t size : {static_cast<size_t>(kSizeLimit), static_cast<size_t>(kSizeLimit) + 1}) {
    // CR LF lines of 100 octets, the last one shorter: a message of size octets.
    std::string wire = "Subject: size\r\n\r\n";
    while (size - wire.size() > 100) wire += std::string(98, 'x') + "\r\n";
    wire += std::string(size - wire.size() - 2, 'y') + "\r\n";
    const std::string piped = std::regex_replace(wire, std::regex("\r\n"), "\n");
    const bool fits = size <= static_cast<size_t>(kSizeLimit);
    EXPECT_EQ(SendOverSmtp(wire), fits ? 250 : 552) << size;
    const std::string listener = TakeMail();
    const auto run = test::RunDeliver({"a@x.test"}, piped);
    EXPECT_EQ(run.Code, fits ? EX_OK : EX_DATAERR) << size << ": " << run.Err;
    const std::string mail = TakeMail();
    EXPECT_EQ(mail, listener);
    EXPECT_EQ(mail, fits ? Head({"a@x.test"}) + wire : "");
  }
}

}  // namespace
}  // namespace zev
