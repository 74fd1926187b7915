// The worker's trace under batching, as the daemon runs it: what a pass logged of a
// mail is in the file before the work it tells of is committed - the conversion
// begun, the batch's record written, the mail moved aside - and every line of a
// mail carries the id its received file's name gives it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "../DistFixture.h"
#include "platform/FileOps.h"
#include "zevdist/smtp/ReceivedMailFile.h"

namespace zev {
namespace {

using test::DistFixture;

// The system's file operations, with a look at the trace before each one that
// commits something.
class TWatchedFileOps final : public TPosixFileOps {
 public:
  std::function<void(const std::string& op, const std::string& path)> Before;

  int Open(const std::string& path, int flags, mode_t mode) override {
    Before("open", path);
    return TPosixFileOps::Open(path, flags, mode);
  }
  int Rename(const std::string& from, const std::string& to, bool replace) override {
    Before("rename", from);
    return TPosixFileOps::Rename(from, to, replace);
  }
  int Unlink(const std::string& path) override {
    Before("unlink", path);
    return TPosixFileOps::Unlink(path);
  }
};

class DistTraceTest : public DistFixture {
 protected:
  // The lines of the trace file now: session field and message.
  std::vector<std::pair<std::string, std::string>> Trace() {
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(test::ReadFile(Dist->Log().FileName()));
    std::string line;
    while (std::getline(in, line)) {
      line.pop_back();
      size_t pos = 0;
      for (int i = 0; i < 3; ++i) pos = line.find(';', pos) + 1;
      const size_t end = line.find(';', pos);
      lines.emplace_back(line.substr(pos, end - pos), line.substr(end + 1));
    }
    return lines;
  }
  // The file holds message under the id of mail (a name in the drop directory).
  bool InFile(const std::string& mail, const std::string& message) {
    const auto lines = Trace();
    return std::find(lines.begin(), lines.end(), std::make_pair(MailTransactionId(mail), message)) !=
           lines.end();
  }
};

TEST_F(DistTraceTest, MailLinesAreInTheFileBeforeTheirWorkIsCommitted) {
  const std::string good = "\r\nFrom: <anna@example.test>\r\nSubject: hi\r\n\r\nHello\r\n";
  const struct {
    std::string Name, Content;
    std::string Leaving;  // the mail's line that must be in the file when it leaves
  } mails[] = {
      // no recipient: a conversion error, moved aside
      {"a.eml", "From: <anna@example.test>\r\n\r\nHello\r\n",
       "Move File To:c:\\gw\\work\\error\\a.eml"},
      // over MaxFileSize: moved aside unconverted
      {"b.eml", "x-receiver: +4913@sms.gw.test" + good + std::string(2000, 'x'),
       "Move File To:c:\\gw\\work\\error\\b.eml"},
      // converted: c waits for d, and the pass of d, the last, hands both over
      {"c.eml", "x-receiver: +4911@sms.gw.test" + good, "Finished ConvertAndSaveMessage function"},
      {"d.eml", "x-receiver: +4912@sms.gw.test" + good, "Finished ConvertAndSaveMessage function"},
  };

  std::vector<std::string> converting, leaving;
  int records = 0;
  // The conversion begins only once the lines that name its mail are out.
  UseRealConversion();
  TDistParts parts = Parts();
  parts.Convert = [&, convert = parts.Convert](const std::string& file,
                                                const TConvertContext& context) {
    const std::string name = file.substr(file.rfind('\\') + 1);
    converting.push_back(name);
    EXPECT_TRUE(InFile(name, "Processing File: " + file)) << name;
    EXPECT_TRUE(InFile(name, "Starting ConvertAndSaveMessage function")) << name;
    return convert(file, context);
  };
  Dist = std::make_unique<TDistributor>(Platform{CurrentClock(), Sink, FReg}, parts);
  ASSERT_TRUE(Dist->ReadConfig());
  std::filesystem::create_directories(NativePath("c:\\drop"));
  ASSERT_TRUE(Dist->InitDistribution());
  Dist->Log().SetBatched(true);  // as the daemon's loop runs it
  for (const auto& m : mails) ASSERT_TRUE(test::WriteFile(NativePath("c:\\drop\\" + m.Name), m.Content));

  TWatchedFileOps ops;
  const std::string drop = NativePath("c:\\drop") + "/";
  ops.Before = [&](const std::string& op, const std::string& path) {
    if (op == "open" && path.find("batch.commit") != std::string::npos) {
      ++records;
      for (const char* name : {"c.eml", "d.eml"})
        EXPECT_TRUE(InFile(name, "Finished ConvertAndSaveMessage function")) << name << " at the record";
    }
    if (op == "open" || path.rfind(drop, 0) != 0) return;
    const std::string name = path.substr(drop.size());
    leaving.push_back(name);
    for (const auto& m : mails)
      if (m.Name == name) {
        EXPECT_TRUE(InFile(name, m.Leaving)) << op << " " << name;
      }
  };
  const TScopedFileOps scope(ops);
  for (size_t i = 0; i < std::size(mails); ++i) ProcessNextMailFile();
  EXPECT_EQ(converting, (std::vector<std::string>{"a.eml", "c.eml", "d.eml"}));
  EXPECT_EQ(leaving, (std::vector<std::string>{"a.eml", "b.eml", "c.eml", "d.eml"}));
  EXPECT_GE(records, 1);
  Dist->Log().Flush();
  // Each mail of the batch leaves under its own id, not the one of the pass that
  // handed the batch over.
  for (const char* name : {"c.eml", "d.eml"})
    EXPECT_TRUE(InFile(name, std::string("Automatic Delete Source File:c:\\drop\\") + name)) << name;
}

}  // namespace
}  // namespace zev
