#include "zevsa/ksSmtp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "SmtpCapture.h"
#include "common/ServiceLog.h"
#include "common/zevGlobalConfig.h"
#include "platform/HomeRegistry.h"
#include "platform/NativePath.h"
#include "platform/Registry.h"
#include "support/TempHome.h"
#include "support/TestDoubles.h"
#include "support/TestLog.h"

namespace zev {
namespace {

using nlohmann::json;

class SmtpMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FLog = test::OpenTestLog();
    FGlobal = *DefaultGlobalConfig();
    FGlobal.SmtpSmartHost = "127.0.0.1";
    FGlobal.SmtpSystemFrom = "zev@gateway.example";
    FGlobal.SmtpSysFromDisplay = "ZEV Gateway";
  }
  // Empty fromName and fromAddress leave the sender to SendSmtpMail, and the tests then expect the
  // configured SmtpSystemFrom and display name; the subject is fixed, so every captured message is
  // checked against the same text.
  bool Send(const std::string& recipients, const std::string& plain, const std::string& html,
            const std::string& fromName = "", const std::string& fromAddress = "") {
    return SendSmtpMail(FGlobal, fromAddress, fromName, recipients, "gw1: ZEV System Information",
                        plain, html);
  }
  // The whole log file so far, which tests search for the SendSmtpMail lines written during their
  // calls.
  std::string Log() const { return test::ReadFile(FLog->Log.FileName()); }

  test::TempHome FHome;
  std::unique_ptr<test::TestLog> FLog;
  TGlobalConfig FGlobal;
};

// Line ends as a reader sees them, without the last one.
std::string Lines(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR LF pair keeps only its LF and a lone CR becomes LF, so "a\r\nb\rc\n" gives "a\nb\nc"
    // once the trailing line breaks are cut.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i] == '\r' ? '\n' : text[i];
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Mailboxes as the capture server lists them: [[display name, address], ...].
json Boxes(const std::vector<std::pair<std::string, std::string>>& boxes) {
  json out = json::array();
  for (const auto& [name, address] : boxes) out.push_back(json::array({name, address}));
  return out;
}

// Every line of the raw message ends in CR LF and keeps to 998 octets.
void ExpectWireLines(const std::string& raw) {
  size_t start = 0;
  while (start < raw.size()) {
    const size_t lf = raw.find('\n', start);
    ASSERT_NE(lf, std::string::npos) << "last line without an end";
    // An LF at the very start of a line has no CR before it; checking this first also keeps raw[lf
    // - 1] from reading before the line.
    ASSERT_GT(lf, start) << "bare LF at " << lf;
    EXPECT_EQ(raw[lf - 1], '\r') << "bare LF at " << lf;
    // The line without its CR LF, which is what the 998-octet limit counts.
    const std::string line = raw.substr(start, lf - 1 - start);
    EXPECT_EQ(line.find('\r'), std::string::npos) << "bare CR in: " << line;
    EXPECT_LE(line.size(), 998u);
    start = lf + 1;
  }
}

TEST_F(SmtpMailTest, TheMessageAsTheSmartHostGetsIt) {
  test::SmtpCapture host(FHome / "mail");
  FGlobal.SmtpSmartHostPort = host.Port();
  // A leap-day local time on a manual clock, so the Date header can be checked against exactly
  // this instant and date_weekday_right tells whether its weekday name fits the date.
  const TimePoint sent = FromLocalTime(2024, 2, 29, 13, 14, 15);
  test::ManualClock clock(sent);
  const std::string text = "Service ZEVdist start failed";
  // Two recipients split on ';', one with a quoted display name that holds a comma; both must
  // reach RCPT TO, while the To header keeps the name.
  ASSERT_TRUE(Send("ops@example.com; \"Boss, Big\" <boss@example.com>", text, text));
  ASSERT_TRUE(Send("ops@example.com", text, text));
  ASSERT_EQ(host.Count(), 2);

  // Captured messages count from 1; the first one, with two recipients, is checked in full.
  const json p = host.Parsed(1);
  EXPECT_EQ(p["mail_from"], "zev@gateway.example");
  EXPECT_EQ(p["rcpt_tos"], json({"ops@example.com", "boss@example.com"}));
  EXPECT_EQ(p["from"], Boxes({{"ZEV Gateway", "zev@gateway.example"}}));
  EXPECT_EQ(p["to"], Boxes({{"", "ops@example.com"}, {"Boss, Big", "boss@example.com"}}));
  EXPECT_EQ(p["subject"], "gw1: ZEV System Information");
  EXPECT_EQ(p["content_type"], "multipart/alternative");
  EXPECT_EQ(p["mime_version"], "1.0");
  EXPECT_EQ(p["date_epoch"].get<double>(), std::chrono::system_clock::to_time_t(sent));
  EXPECT_TRUE(p["date_weekday_right"]) << p["date"];
  EXPECT_TRUE(p["defects"].empty()) << p["defects"];
  ASSERT_EQ(p["parts"].size(), 2u);
  EXPECT_EQ(p["parts"][0]["content_type"], "text/plain");
  EXPECT_EQ(p["parts"][0]["charset"], "utf-8");
  // Lines() removes the line-end form and the last line break, so each part is compared by its
  // text alone.
  EXPECT_EQ(Lines(p["parts"][0]["text"]), text);
  EXPECT_EQ(p["parts"][1]["content_type"], "text/html");
  // The HTML part wraps the html argument in html and body tags.
  EXPECT_EQ(Lines(p["parts"][1]["text"]), "<html><body>" + text + "</body></html>");

  const std::string id = p["message_id"];
  // A Message-ID has the form <local@domain>, with no blanks or angle brackets inside, and the
  // second message must get a different one.
  EXPECT_TRUE(std::regex_match(id, std::regex("<[^<>@ ]+@[A-Za-z0-9.-]+>"))) << id;
  EXPECT_NE(host.Parsed(2)["message_id"], id);
  ExpectWireLines(host.Raw(1));
}

TEST_F(SmtpMailTest, SenderNamesAndAddresses) {
  test::SmtpCapture host(FHome / "mail");
  FGlobal.SmtpSmartHostPort = host.Port();
  // Each case gives the name and address passed to Send and the mailbox the server must decode;
  // non-ASCII text, quotes, backslashes, commas and address-like text in a name must all survive
  // encoding.
  const struct {
    std::string Name, Address;  // as passed; empty: the configured ones
    std::string WantName, WantAddress;
  } cases[] = {
      {"", "", "ZEV Gateway", "zev@gateway.example"},
      {"Zentrale Süd", "", "Zentrale Süd", "zev@gateway.example"},
      {"Müller, Hans", "other@example.org", "Müller, Hans", "other@example.org"},
      {"Say \"hi\" \\ bye", "", "Say \"hi\" \\ bye", "zev@gateway.example"},
      {"ops@night (on call) <x>", "", "ops@night (on call) <x>", "zev@gateway.example"},
      {std::string(40, 'a') + " " + std::string(40, 'b'), "",
       std::string(40, 'a') + " " + std::string(40, 'b'), "zev@gateway.example"},
      // Longer than one encoded word: cut between characters, never inside one.
      {"Überwachung der Gateway-Dienste – Störungsmeldung ÄÖÜ äöü ß €€€", "",
       "Überwachung der Gateway-Dienste – Störungsmeldung ÄÖÜ äöü ß €€€", "zev@gateway.example"},
      {"日本語のアラート送信者名前テスト用の長い名前です", "",
       "日本語のアラート送信者名前テスト用の長い名前です", "zev@gateway.example"},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.WantName);
    ASSERT_TRUE(Send("ops@example.com", "text", "text", c.Name, c.Address));
    // k follows the server's message count, since every case sends exactly one message to the same
    // server.
    const json p = host.Parsed(++k);
    EXPECT_EQ(p["from"], Boxes({{c.WantName, c.WantAddress}}));
    EXPECT_EQ(p["mail_from"], c.WantAddress);
    EXPECT_TRUE(p["defects"].empty()) << p["defects"];
    const std::string raw = host.Raw(k);
    // The head ends at the first empty line, and every byte in it must be 7-bit, so non-ASCII
    // names have to arrive encoded.
    const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
    for (const unsigned char b : head) EXPECT_LT(b, 0x80) << "8-bit header byte";
    ExpectWireLines(raw);
  }
}

TEST_F(SmtpMailTest, TextsArriveAsSent) {
  test::SmtpCapture host(FHome / "mail");
  // The port is a 16-bit number: the bits above it do not count.
  FGlobal.SmtpSmartHostPort = host.Port() + 65536;
  // Each text goes out as both the plain and the HTML part. The cases cover line-end forms,
  // leading dots that SMTP must stuff and unstuff, and non-ASCII text. They also cover markup left
  // as it is, a 1500-character line that the wire check limits to 998 octets per line, tabs and a
  // control byte.
  const std::string texts[] = {
      "one line",
      "two\nlines",
      "crlf\r\nand cr\rand lf\nend",
      ".\n.leading dot\n..two dots\n.\nafter",  // dot-stuffing on the way
      "Grüße aus Zürich € 日本",
      "<b>a & b</b> &amp; <tag>",  // not escaped in the HTML part
      std::string(1500, 'x'),      // longer than a line may be
      "tab\tinside",
      "ends with a line break\n",
      "control \x01 char",
  };
  int k = 0;
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    ASSERT_TRUE(Send("ops@example.com", text, text));
    const json p = host.Parsed(++k);
    ASSERT_EQ(p["parts"].size(), 2u);
    // Both sides pass through Lines(), so "crlf\r\nand cr\rand lf\nend" matches whatever line ends
    // the message used on the way.
    EXPECT_EQ(Lines(p["parts"][0]["text"]), Lines(text));
    EXPECT_EQ(Lines(p["parts"][1]["text"]), Lines("<html><body>" + text + "</body></html>"));
    ExpectWireLines(host.Raw(k));
  }
}

TEST_F(SmtpMailTest, NothingGoesOutWithoutTextRecipientSenderOrHost) {
  test::SmtpCapture host(FHome / "mail");
  const struct {
    const char* Name;
    std::string Recipients, Text, SmartHost, SystemFrom;
    bool Port16Zero;  // SmtpSmartHostPort 65536: port 0 once cut to 16 bits
    const char* Log;
  } cases[] = {
      {"no recipients", "", "text", "127.0.0.1", "zev@gateway.example", false, "no recipient"},
      {"only separators", " ; , ", "text", "127.0.0.1", "zev@gateway.example", false,
       "no recipient"},
      {"no text", "ops@example.com", "", "127.0.0.1", "zev@gateway.example", false, "no text"},
      {"no sender", "ops@example.com", "text", "127.0.0.1", "", false, "unusable sender"},
      {"command in a recipient", "ops@example.com>\r\nRCPT TO:<evil@example.com", "text",
       "127.0.0.1", "zev@gateway.example", false, "unusable recipient"},
      {"blank in a recipient", "ops @example.com", "text", "127.0.0.1", "zev@gateway.example",
       false, "unusable recipient"},
      {"host with a path", "ops@example.com", "text", "127.0.0.1/x", "zev@gateway.example", false,
       "unusable smart host"},
      {"port 0", "ops@example.com", "text", "127.0.0.1", "zev@gateway.example", true,
       "unusable smart host"},
  };
  // The cases share the fixture's config, so each one sets host, sender and port anew.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FGlobal.SmtpSmartHost = c.SmartHost;
    FGlobal.SmtpSystemFrom = c.SystemFrom;
    FGlobal.SmtpSmartHostPort = c.Port16Zero ? 65536 : host.Port();
    EXPECT_FALSE(Send(c.Recipients, c.Text, c.Text));
    EXPECT_NE(Log().find(std::string("SendSmtpMail: ") + c.Log), std::string::npos) << Log();
  }
  // No case may reach the server, not even the one whose recipient carries a RCPT command.
  EXPECT_EQ(host.Count(), 0);
}

TEST_F(SmtpMailTest, RefusedOrAbsentSmartHostIsFalse) {
  const struct {
    const char* Name;
    std::vector<std::string> ServerArgs;  // none: nobody listens on the port
    std::string Recipients;
    const char* Log;
  } cases[] = {
      {"recipient refused", {"--refuse-rcpt", "bad@example.com"}, "bad@example.com", "550"},
      {"one of two refused",
       {"--refuse-rcpt", "bad@example.com"},
       "ops@example.com, bad@example.com",
       "550"},
      {"message refused", {"--refuse-data"}, "ops@example.com", "554"},
      {"server down", {}, "ops@example.com", "Couldn't connect"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<test::SmtpCapture> host;
    // A port where nobody listens, used by the case that starts no server.
    test::ClosedPort closed;
    if (!c.ServerArgs.empty()) {
      // Each server gets its own mail folder under the temporary home.
      host =
          std::make_unique<test::SmtpCapture>(FHome / ("mail" + std::to_string(++n)), c.ServerArgs);
    }
    FGlobal.SmtpSmartHostPort = host ? host->Port() : closed.Port();
    EXPECT_FALSE(Send(c.Recipients, "text", "text"));
    const std::string log = Log();
    // The last log line naming the smart host URL belongs to this case's send; the expected SMTP
    // code or connect error must come after it.
    const size_t line = log.rfind("SendSmtpMail: smtp://127.0.0.1:");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_NE(log.find(c.Log, line), std::string::npos) << log.substr(line);
    if (host) {
      // The server must have kept no message, even when only one of two recipients was refused.
      EXPECT_EQ(host->Count(), 0);
    }
  }
}

}  // namespace
}  // namespace zev
