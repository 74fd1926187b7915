/*
 * Drives single passes of the distribution worker through the fixture. Each test sets registry
 * globals, starts the distributor, drops files into the drop directory and calls
 * ProcessNextMailFile. It then checks the returned pass status, where the file ended up, what
 * reached the conversion and which lines were logged. ConvertResult fixes most conversion
 * outcomes, so the tests cover what the pass does with each outcome rather than the conversion
 * itself. Table tests end each row with CleanupDistribution so that the next row's Start begins
 * anew.
 */
#include <gtest/gtest.h>

#include "../DistFixture.h"

namespace zev {
namespace {

using test::DistFixture;

// Adds nothing to DistFixture; it only gives this file's tests their own suite name.
class DistPassTest : public DistFixture {};

// The pass status is not always the conversion result: 7 reports 6, 13 reports 8, 12 reports 11, 9
// reports 0, and an unknown result such as 99 reports 1, the retry status.
TEST_F(DistPassTest, ConversionResultsDecideStatusAndWhereTheFileGoes) {
  const struct {
    int Result;
    bool ArchiveMsg;
    int Status;
    const char* Where;  // configured directory the file ends in; "" = gone
    const char* LogLine;
  } cases[] = {
      {0, false, 0, "", "Automatic Delete Source File:c:\\drop\\m.eml"},
      {0, true, 0, "c:\\gw\\work\\archive", "Archive File To:c:\\gw\\work\\archive\\m.eml"},
      {2, false, 2, "c:\\drop", "File Not Found:c:\\drop\\m.eml"},
      {3, false, 3, "c:\\gw\\work\\error", "Move File To:c:\\gw\\work\\error\\m.eml"},
      {6, false, 6, "", "Delete File by Filter Rule:c:\\drop\\m.eml"},
      {7, false, 6, "", "Delete File by Filter Rule:c:\\drop\\m.eml"},
      {8, false, 8, "c:\\gw\\work\\spam", "Filter Role Based Move File To SPAM:c:\\drop\\m.eml"},
      {13, false, 8, "c:\\gw\\work\\spam", "Filter Role Based Move File To SPAM:c:\\drop\\m.eml"},
      {11, false, 11, "c:\\gw\\work\\error", "File NonValidFrom or NonValidSender detected"},
      {12, false, 11, "c:\\gw\\work\\error", "Move File To:c:\\gw\\work\\error\\m.eml"},
      {9, false, 0, "c:\\drop", "Unhandled Function: 9"},
      // An unexpected error stays in the drop directory under the retry rule.
      {99, false, 1, "c:\\drop", "Unhandled Function: 99"},
  };
  SetGlobal(RegValue::Dword("Debug", 1));  // the spam rows' lines are debug lines
  for (const auto& c : cases) {
    SetGlobal(RegValue::Dword("ArchiveMsg", c.ArchiveMsg));
    Start();
    const size_t mark = LogMessages().size();  // each row checks only its own lines
    ConvertResult(c.Result);
    Drop("m.eml");
    EXPECT_EQ(ProcessNextMailFile(), c.Status) << c.Result;
    const std::string where = c.Where;
    // Only rows whose Where is the drop directory (results 2, 9 and 99) leave the file in place;
    // every other row must have moved or deleted it.
    EXPECT_EQ(Exists("c:\\drop\\m.eml"), where == "c:\\drop") << c.Result;
    if (!where.empty()) {
      EXPECT_TRUE(Exists(where + "\\m.eml")) << c.Result;
    }
    EXPECT_TRUE(Logged(c.LogLine, mark)) << c.Result;
    // Removes m.eml from each place a row can leave it, so the next row's Drop of the same name
    // starts from an empty state.
    for (const char* dir : {"c:\\drop", "c:\\gw\\work\\archive", "c:\\gw\\work\\error",
                            "c:\\gw\\work\\spam"})
      std::filesystem::remove(NativePath(std::string(dir) + "\\m.eml"));
    CleanupDistribution();
  }
}

TEST_F(DistPassTest, FileOverTheSizeLimitIsSetAsideUnconverted) {
  // With a limit of 1024 bytes, a 1024-byte file is converted, while 1025 bytes gives status 3 and
  // never reaches the conversion, so Converted stays at one entry.
  Start();  // MaxFileSize 1: the limit is 1024 bytes
  Drop("exact.eml", 1024);
  EXPECT_EQ(ProcessNextMailFile(), 0);
  EXPECT_EQ(Converted.size(), 1u);
  Drop("big.eml", 1025);
  EXPECT_EQ(ProcessNextMailFile(), 3);
  EXPECT_EQ(Converted.size(), 1u);
  EXPECT_TRUE(Exists("c:\\gw\\work\\error\\big.eml"));
  EXPECT_TRUE(Logged("File Size > 1 kb"));
  // The limit is the message's, as the listener advertises it: the envelope lines
  // in front do not count.
  const std::string envelope = "x-receiver: +4917@sms.gw.test\r\nx-remote-ip: 10.1.2.3\r\n";
  // The whole file is over 1024 bytes here, yet only the 1024 bytes after the two envelope lines
  // count, so it is converted; 1025 bytes after them are set aside.
  ASSERT_TRUE(test::WriteFile(NativePath("c:\\drop\\enveloped.eml"), envelope + std::string(1024, 'x')));
  EXPECT_EQ(ProcessNextMailFile(), 0);
  EXPECT_EQ(Converted.size(), 2u);
  ASSERT_TRUE(test::WriteFile(NativePath("c:\\drop\\over.eml"), envelope + std::string(1025, 'x')));
  EXPECT_EQ(ProcessNextMailFile(), 3);
  EXPECT_TRUE(Exists("c:\\gw\\work\\error\\over.eml"));
}

TEST_F(DistPassTest, FailedMoveKeepsTheFileInTheDropDirectory) {
  SetGlobal(RegValue::String("SpamPath", "c:\\gw\\spam-is-a-file"));
  Start();
  // Start may have made this path a folder; replacing it with a plain file makes the move into the
  // spam folder fail, which the pass reports as status 5.
  std::filesystem::remove(NativePath("c:\\gw\\spam-is-a-file"));
  ASSERT_TRUE(test::WriteFile(NativePath("c:\\gw\\spam-is-a-file"), "x"));
  ConvertResult(8);
  Drop("m.eml");
  EXPECT_EQ(ProcessNextMailFile(), 5);
  EXPECT_TRUE(Exists("c:\\drop\\m.eml"));
}

TEST_F(DistPassTest, MoveAcrossFileSystemsArrivesWhole) {
  // The process id keeps the folder unique to this run; a folder under /dev/shm usually lies on
  // another file system, so a plain rename cannot move the mail there.
  const std::string shm = "/dev/shm/zevtest-error-" + std::to_string(getpid());
  SetGlobal(RegValue::String("ErrorPath", shm));
  Start();
  ConvertResult(3);
  Drop("m.eml", 700);
  EXPECT_EQ(ProcessNextMailFile(), 3);
  // All 700 bytes must arrive and the source must be gone, so the move is a full copy followed by
  // a removal.
  EXPECT_EQ(std::filesystem::file_size(shm + "/m.eml"), 700u);
  EXPECT_FALSE(Exists("c:\\drop\\m.eml"));
  std::filesystem::remove_all(shm);
}

TEST_F(DistPassTest, ErrorInTheConversionRetriesTheSameFile) {
  Start();
  // A thrown exception counts as retry status 1 on every pass, and the mail stays in the drop
  // directory to be taken again.
  DistParts().ConvertAndSaveMessage = [](const std::string&) -> int {
    throw std::runtime_error("decoder failed");
  };
  Drop("m.eml");
  EXPECT_EQ(ProcessNextMailFile(), 1);
  EXPECT_EQ(ProcessNextMailFile(), 1);
  EXPECT_TRUE(Exists("c:\\drop\\m.eml"));
}

// A mail listed with others and taken away before its turn is reported as gone,
// with the pass status of a file not found.
TEST_F(DistPassTest, MailGoneBeforeItsTurnIsReported) {
  Start();
  Drop("a.eml");
  Drop("b.eml");
  // The first pass lists both mails and converts only a.eml; b.eml is then removed before its
  // turn.
  EXPECT_EQ(ProcessNextMailFile(), 0);
  std::filesystem::remove(NativePath("c:\\drop\\b.eml"));
  const size_t mark = LogMessages().size();
  EXPECT_EQ(ProcessNextMailFile(), 2);
  EXPECT_TRUE(Logged("Processing File: c:\\drop\\b.eml", mark));
  EXPECT_TRUE(Logged("File does not exists! Disk speed?", mark));
  EXPECT_EQ(Converted, std::vector<std::string>{"c:\\drop\\a.eml"});
  // The gone mail is not still listed, and the drop directory is empty, so the pass finds nothing.
  EXPECT_EQ(ProcessNextMailFile(), 0);  // and not again
}

TEST_F(DistPassTest, OnlyEmlFilesAreTaken) {
  Start();
  Drop("incoming.tmp");
  Drop(".hidden.eml");
  std::filesystem::create_directories(NativePath("c:\\drop\\dir.eml"));
  // A .tmp file, a dot file and a directory named .eml are all skipped, so the pass succeeds with
  // nothing converted.
  EXPECT_EQ(ProcessNextMailFile(), 0);
  EXPECT_TRUE(Converted.empty());
  Drop("UPPER.EML");
  // The extension match ignores case.
  EXPECT_EQ(ProcessNextMailFile(), 0);
  EXPECT_EQ(Converted, std::vector<std::string>{"c:\\drop\\UPPER.EML"});
}

TEST_F(DistPassTest, NativePathsWork) {
  const std::string drop = FHome / "spool/drop", work = FHome / "spool/work";
  SetGlobal(RegValue::String("SmtpMailDropPath", drop));
  SetGlobal(RegValue::String("WorkPath", work));
  Start();
  EXPECT_TRUE(std::filesystem::is_directory(work + "/attach/tmp"));
  std::filesystem::create_directories(drop);
  ASSERT_TRUE(test::WriteFile(drop + "/m.eml", "x"));
  ConvertResult(3);
  EXPECT_EQ(ProcessNextMailFile(), 3);
  // The name handed to the conversion joins the native drop path and the file name with a
  // backslash.
  EXPECT_EQ(Converted, std::vector<std::string>{drop + "\\m.eml"});
  EXPECT_TRUE(std::filesystem::exists(work + "/error/m.eml"));
}

TEST_F(DistPassTest, MissingDropDirectoryIsAnEmptyPass) {
  Start();
  std::filesystem::remove_all(NativePath("c:\\drop"));
  // A drop directory that does not exist counts as an empty pass, not an error.
  EXPECT_EQ(ProcessNextMailFile(), 0);
}

TEST_F(DistPassTest, LostClusterStopsBeforeConverting) {
  SetGlobal(RegValue::Dword("UseElsStore", 1));
  DistParts().ClusterHealth = [] { return std::string("OK;green"); };
  DistParts().CheckIndexes = [] { return std::string("OK indexes"); };
  DistParts().ConfigIndexPresent = [] { return false; };
  Start();
  Drop("m.eml");
  // The cluster and its indexes report healthy, but without the config index the pass stops with
  // 20 before any conversion.
  EXPECT_EQ(ProcessNextMailFile(), 20);
  EXPECT_TRUE(Converted.empty());
  EXPECT_TRUE(Exists("c:\\drop\\m.eml"));
  EXPECT_TRUE(Logged("ElasticSearch: OK green"));
}

TEST_F(DistPassTest, PreparationCreatesDirectoriesAndLogsTiming) {
  SetGlobal(RegValue::Dword("EnableAPI", 1));
  // Each entry loses its quotes and trailing dot and becomes lower case, so 'Fax.' gives the
  // folder fax and 'my api.' keeps its inner blank.
  SetGlobal(RegValue::String("ApiDomParts", "API., tts.,'Fax.','my api.'"));
  ASSERT_TRUE(test::WriteFile(NativePath("c:\\gw\\work\\attach\\tmp\\old.bin"), "x"));
  Start();
  for (const char* dir : {"c:\\gw", "c:\\gw\\work\\monitor", "c:\\gw\\work\\ok",
                          "c:\\gw\\work\\invalid", "c:\\gw\\work\\apimon\\api",
                          "c:\\gw\\work\\apimon\\tts", "c:\\gw\\work\\apimon\\fax",
                          "c:\\gw\\work\\apimon\\my api",  // a quoted inner blank stays
                          "c:\\gw\\logs\\Traces"})
    EXPECT_TRUE(std::filesystem::is_directory(NativePath(dir))) << dir;
  // Start empties attach\tmp of files left from before.
  EXPECT_FALSE(Exists("c:\\gw\\work\\attach\\tmp\\old.bin"));
  const auto log = LogMessages();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[0].rfind("GlobFreq     : 1000000000", 0), 0u);
  EXPECT_EQ(log[4].rfind("globDiff mSec: ", 0), 0u);
  EXPECT_EQ(log.back(), "Init Communication/Distribution Service successful");
  EXPECT_TRUE(Logged("Bind to windows smtp service"));
}

// A kill leaves half-written files nobody finishes: they go at the next start, and
// a complete mail stays.
TEST_F(DistPassTest, StartRemovesWhatACrashLeftUnfinished) {
  Drop("received.eml");
  Drop("partial.tmp");
  // A job file still ending in .part is unfinished and removed, while keep.txt in the same folder
  // stays.
  ASSERT_TRUE(test::WriteFile(NativePath("c:\\gw\\work\\tmp\\.OUT-1-0.txt.7.0.part"), "FN:"));
  ASSERT_TRUE(test::WriteFile(NativePath("c:\\gw\\work\\tmp\\keep.txt"), "x"));
  Start();
  EXPECT_TRUE(Exists("c:\\drop\\received.eml"));
  EXPECT_FALSE(Exists("c:\\drop\\partial.tmp"));
  EXPECT_FALSE(Exists("c:\\gw\\work\\tmp\\.OUT-1-0.txt.7.0.part"));
  EXPECT_TRUE(Exists("c:\\gw\\work\\tmp\\keep.txt"));
  EXPECT_TRUE(Logged("Removed unfinished files of an earlier run: 1 received mail, 1 job files"));
}

TEST_F(DistPassTest, UnusableParts) {
  const struct {
    const char* Name;
    std::function<void()> Configure;
    const char* Line;
  } cases[] = {
      {"cluster down",
       [this] { SetGlobal(RegValue::Dword("UseElsStore", 1)); },
       "ElasticSearch connection error; service now stop!"},
      {"listener cannot bind to a foreign address",
       [this] {
         SetGlobal(RegValue::Dword("SmtpListener", 1));
         // The listener is told to bind to the case's foreign address, which makes
         // InitDistribution fail with the remark logged.
         FReg->CreateKey(kDistribKey);
         FReg->SetValue(kDistribKey, RegValue::String("BindToIp", "192.0.2.1"));
       },
       "Remark: Please do not enter an IP address in \"Bind smtp listener to ip\" only if your "
       "server have more then one ip address!"},
  };
  for (const auto& c : cases) {
    // Clears both switches so that each row enables only the part its Configure sets.
    FReg->DeleteValue(kGlobalKey, "UseElsStore");
    FReg->DeleteValue(kGlobalKey, "SmtpListener");
    c.Configure();
    // Building and reading the config without Start lets the test call InitDistribution itself and
    // see it fail.
    ASSERT_TRUE(Build()->ReadConfig());
    EXPECT_FALSE(Dist->InitDistribution()) << c.Name;
    EXPECT_TRUE(Logged(c.Line)) << c.Name;
    CleanupDistribution();
  }
}

}  // namespace
}  // namespace zev
