// TConfigFile between disk, document text and JSON: real files in a temporary home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "common/ElasticSearchDAL.h"
#include "common/ksLib2.h"
#include "platform/AnsiCodePage.h"
#include "support/TempHome.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::ReadFile;
using test::WriteFile;

// "Grüße=ü" and a CR LF in Windows-1252: 11 characters, 11 bytes.
const std::string kAnsiText = "Gr\xFC\xDF" "e=\xFC\r\nab";
// Base64 of "new content".
const std::string kNewContent = "bmV3IGNvbnRlbnQ=";

class ElasticDocumentsTest : public ::testing::Test {
 protected:
  // A file whose last write lies at a known moment.
  std::string MakeFile(const std::string& name, const std::string& bytes) {
    const std::string path = FHome / name;
    EXPECT_TRUE(WriteFile(path, bytes));
    fs::last_write_time(path, std::chrono::file_clock::from_sys(FWritten));
    return path;
  }
  test::TempHome FHome;
  const TimePoint FWritten = FromLocalTime(2023, 11, 5, 8, 30, 0);
};

TEST_F(ElasticDocumentsTest, LoadFromFileTakesOnlyFilesOfTenCharactersOrMore) {
  const struct {
    const char* Name;
    std::string Bytes;
    bool Loaded;
  } cases[] = {
      {"nine.ini", "123456789", false},
      {"ten.ini", "1234567890", true},
      {"empty.ini", "", false},
      {"ansi.ini", kAnsiText, true},
  };
  for (const auto& c : cases) {
    TConfigFile file;
    EXPECT_EQ(file.LoadFromFile(MakeFile(c.Name, c.Bytes)), c.Loaded) << c.Name;
    EXPECT_EQ(file.FileName, c.Name);
    EXPECT_EQ(file.FileId, Md5Hex(c.Name));
    EXPECT_EQ(file.FileLastAct, FWritten) << c.Name;
    EXPECT_EQ(file.FileHash, c.Loaded ? Md5Hex(AnsiToUtf8(c.Bytes)) : "") << c.Name;
    EXPECT_EQ(file.FileCont.empty(), !c.Loaded) << c.Name;
  }
  TConfigFile missing;
  EXPECT_FALSE(missing.LoadFromFile(FHome / "missing.ini"));
  EXPECT_EQ(missing.FileId, Md5Hex("missing.ini"));
  EXPECT_EQ(missing.FileLastAct, TimePoint{});
}

// Only a regular file is read. A named pipe nobody writes to would hold an open for
// good; a directory, a device and a link are refused as well, at once.
TEST_F(ElasticDocumentsTest, LoadFromFileRefusesWhatIsNotARegularFile) {
  const std::string fifo = FHome / "pipe.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(FHome / "dir.ini");
  const std::string target = MakeFile("target.ini", "a regular file's text");
  fs::create_symlink(target, FHome / "link.ini");
  const std::string paths[] = {fifo, FHome / "dir.ini", "/dev/zero", FHome / "link.ini"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    TConfigFile file;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(file.LoadFromFile(path));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(file.FileHash, "");
    EXPECT_EQ(file.FileCont, "");
  }
}

// A document's hash is checked the way it is made: MD5 of the decoded code page
// bytes, in either letter case.
TEST_F(ElasticDocumentsTest, ContentMatchesHashOnlyForTheHashOfItsContent) {
  TConfigFile loaded;
  ASSERT_TRUE(loaded.LoadFromFile(MakeFile("rules.ini", kAnsiText)));
  const struct {
    const char* Why;
    std::string Hash, Cont;
    bool Matches;
  } cases[] = {
      {"as loaded", loaded.FileHash, loaded.FileCont, true},
      {"lower-case hash", LowerAscii(loaded.FileHash), loaded.FileCont, true},
      {"hash of other content", Md5Hex("new content"), loaded.FileCont, false},
      {"hash of the UTF-8 form", Md5Hex(AnsiToUtf8(AnsiToUtf8(kAnsiText))), loaded.FileCont, false},
      {"no hash", "", loaded.FileCont, false},
      {"content not Base64", loaded.FileHash, "R3L832U9/A0KYWI", false},
  };
  for (const auto& c : cases) {
    TConfigFile doc;
    doc.FileHash = c.Hash;
    doc.FileCont = c.Cont;
    EXPECT_EQ(doc.ContentMatchesHash(), c.Matches) << c.Why;
  }
}

TEST_F(ElasticDocumentsTest, ContentTravelsAsOneLineOfBase64AndComesBackByteForByte) {
  TConfigFile file;
  ASSERT_TRUE(file.LoadFromFile(MakeFile("rules.ini", kAnsiText)));
  EXPECT_EQ(file.FileCont, "R3L832U9/A0KYWI=");
  fs::create_directory(FHome / "other");
  ASSERT_TRUE(file.SaveToFile(FHome / "other"));
  EXPECT_EQ(ReadFile(FHome / "other/rules.ini"), kAnsiText);

  // A long file: no line breaks inside the Base64 either.
  std::string longText;
  for (int k = 0; k < 40; ++k) longText += "Line" + std::to_string(k) + "=value\r\n";
  ASSERT_TRUE(file.LoadFromFile(MakeFile("long.ini", longText)));
  EXPECT_EQ(file.FileCont.find_first_of("\r\n"), std::string::npos);
  ASSERT_TRUE(file.SaveToFile(FHome / "other"));
  EXPECT_EQ(ReadFile(FHome / "other/long.ini"), longText);
}

TEST_F(ElasticDocumentsTest, SaveToFileReplacesAnOldFile) {
  MakeFile("a.ini", "old content of a");
  TConfigFile remote;
  remote.FileName = "a.ini";
  remote.FileCont = kNewContent;
  EXPECT_TRUE(remote.SaveToFile(FHome.Path()));
  EXPECT_EQ(ReadFile(FHome / "a.ini"), "new content");
  EXPECT_EQ(std::distance(fs::directory_iterator(FHome.Path()), fs::directory_iterator()), 1)
      << "no temporary file left behind";
}

TEST_F(ElasticDocumentsTest, SaveToFileRefusesAndLeavesTheDiskAlone) {
  const struct {
    const char* Why;
    std::string Name;
    std::string Cont;  // Base64
  } cases[] = {
      {"empty content", "a.ini", ""},
      {"nine characters", "a.ini", "MTIzNDU2Nzg5"},
      {"not Base64", "a.ini", "bm90IEJhc2U2NC*="},
      {"cut Base64", "a.ini", "bmV3IGNvbnRlbnQ"},
      {"padding inside", "a.ini", "bmV3=GNvbnRlbnQ="},
      {"parent directory", "../a.ini", kNewContent},
      {"sub-directory", "sub/a.ini", kNewContent},
      {"Windows separator", "..\\a.ini", kNewContent},
      {"absolute", (FHome / "a.ini"), kNewContent},
      {"dot-dot", "..", kNewContent},
      {"no name", "", kNewContent},
  };
  fs::create_directories(FHome / "conf/sub");
  MakeFile("a.ini", "old content of a");
  MakeFile("conf/a.ini", "old content of conf/a");
  for (const auto& c : cases) {
    TConfigFile file;
    file.FileName = c.Name;
    file.FileCont = c.Cont;
    EXPECT_FALSE(file.SaveToFile(FHome / "conf")) << c.Why;
    EXPECT_EQ(ReadFile(FHome / "a.ini"), "old content of a") << c.Why;
    EXPECT_EQ(ReadFile(FHome / "conf/a.ini"), "old content of conf/a") << c.Why;
    EXPECT_TRUE(fs::is_empty(FHome / "conf/sub")) << c.Why;
  }
}

TEST_F(ElasticDocumentsTest, LoadFromJsonReadsDatesInThreeForms) {
  const TimePoint utc0406 = TimePoint(std::chrono::sys_days(std::chrono::year(2020) /
                                                           std::chrono::March / 4)) +
                            std::chrono::hours(4) + std::chrono::minutes(6) +
                            std::chrono::seconds(7);
  const struct {
    const char* Form;
    Json Value;
    TimePoint Expected;
  } cases[] = {
      {"XML Schema with offset", "2020-03-04T05:06:07.000+01:00", utc0406},
      {"XML Schema in UTC", "2020-03-04T04:06:07Z", utc0406},
      {"milliseconds since 1970", 1583294767000, utc0406},
      {"local text", "04.03.2020 05:06:07", FromLocalTime(2020, 3, 4, 5, 6, 7)},
      {"local text, short fields", "4.3.2020 5:06", FromLocalTime(2020, 3, 4, 5, 6, 0)},
  };
  for (const auto& c : cases) {
    const Json doc{{"FileId", "ID"},       {"FileName", "n.ini"},     {"FileHash", "H"},
                   {"FileCont", "QUJD"},   {"FileLastAct", c.Value},  {"Created", c.Value}};
    TConfigFile file;
    ASSERT_TRUE(file.LoadFromJson(doc.dump())) << c.Form;
    EXPECT_EQ(file.FileLastAct, c.Expected) << c.Form;
    EXPECT_EQ(file.Created, c.Expected) << c.Form;
    EXPECT_EQ(file.FileId + file.FileName + file.FileHash + file.FileCont, "IDn.iniHQUJD");
  }
}

TEST_F(ElasticDocumentsTest, LoadFromJsonRefusesWhatItCannotRead) {
  const char* const texts[] = {
      R"({"FileName":"a.ini","FileLastAct":"2020-02-30T10:00:00Z"})",
      R"({"FileName":"a.ini","FileLastAct":"30.02.2020 10:00:00"})",
      R"({"FileName":"a.ini","FileLastAct":"yesterday"})",
      // Years beyond what the clock holds, in each form.
      R"({"FileName":"a.ini","FileLastAct":"1012-01-31T10:11:12.345+01:00"})",
      R"({"FileName":"a.ini","FileLastAct":"9999-12-31T23:59:59"})",
      R"({"FileName":"a.ini","FileLastAct":"31.01.1012 10:11:12"})",
      R"({"FileName":"a.ini","Created":false})",
      R"({"FileName":"a.ini","Created":1e300})",
      R"({"FileName":17})",
      R"(["FileName","a.ini"])",
      R"({"FileName":"a.ini")",
  };
  for (const char* text : texts) {
    TConfigFile file;
    file.FileName = "kept.ini";
    EXPECT_FALSE(file.LoadFromJson(text)) << text;
    EXPECT_EQ(file.FileName, "kept.ini") << text;
  }
}

TEST_F(ElasticDocumentsTest, ToJsonWritesTheDatesAsLocalXmlSchemaTexts) {
  TConfigFile file;
  file.FileName = "zürich.ini";
  file.FileLastAct = FromLocalTime(2024, 7, 1, 9, 15, 30, 250);
  const std::string text = file.ToJson();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find(R"("FileName":"z\u00fcrich.ini")"), std::string::npos) << text;
  const Json doc = Json::parse(text);
  EXPECT_EQ(doc["FileLastAct"], DateTimeToXsText(file.FileLastAct));
  EXPECT_EQ(doc["Created"], DateTimeToXsText(file.Created));
  EXPECT_EQ(doc.size(), 6u);
}

}  // namespace
}  // namespace zev
