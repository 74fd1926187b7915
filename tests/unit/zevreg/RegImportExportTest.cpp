// Import and export against the real store: a file written by Windows, a round trip
// through every value type, and all-or-nothing imports.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "RegTreeDump.h"
#include "support/TempHome.h"
#include "tools/zevreg/RegCommands.h"
#include "tools/zevreg/RegEncoding.h"

namespace zev {
namespace {

using test::DumpTree;
using test::ReadFile;
using test::WriteFile;

// The gateway's key as the store addresses it, without the hive: files and messages put
// HKEY_LOCAL_MACHINE in front of the same path.
constexpr char kGateway[] = "SOFTWARE\\ZU-Dudazida";
// The export test compares its output with this file byte for byte, so the file's encoding, line
// endings and order must stay exactly as they are.
const std::string kFixture = std::string(ZEV_FIXTURE_DIR) + "/reg/windows-export.reg";

class RegImportExport : public ::testing::Test {
 protected:
  // Failure is reported with EXPECT_TRUE rather than ASSERT_TRUE because gtest allows ASSERT only
  // in functions returning void; the caller gets the null pointer and must check it itself.
  std::unique_ptr<Registry> OpenStore(const std::string& name) {
    Status s;
    auto reg = Registry::Open(FHome / name, &s);
    EXPECT_TRUE(reg) << s.message();
    return reg;
  }
  // Both captured streams are cleared first so that each FErr check sees only this import's
  // messages; Export does not clear them.
  int Import(Registry& reg, const std::string& file) {
    FOut.str("");
    FErr.str("");
    return ImportCommand(reg, file, FIo);
  }
  int Export(Registry& reg, const std::string& key, const std::string& file) {
    return ExportCommand(reg, TExportArgs{key, file, true}, FIo);
  }

  // Declaration order matters: FHome must exist before FReg's initializer opens a store inside it,
  // and FOut and FErr must exist before FIo is built on them.
  test::TempHome FHome;
  std::unique_ptr<Registry> FReg = OpenStore("registry.db");
  std::ostringstream FOut, FErr;
  TCommandIo FIo{FOut, FErr, nullptr};
};

TEST_F(RegImportExport, ImportsAFileAsWindowsWritesIt) {
  ASSERT_EQ(Import(*FReg, kFixture), 0) << FErr.str();
  const std::string global = std::string(kGateway) + "\\Global";
  EXPECT_EQ(FReg->ReadDword(global, "ActConfigVersion"), 42u);
  // All bits set checks that a dword keeps the full unsigned range.
  EXPECT_EQ(FReg->ReadDword(global, "maxfilesize"), 0xFFFFFFFFu);
  EXPECT_EQ(FReg->ReadString(global, "RootPath"), "c:\\zevlink");
  EXPECT_EQ(FReg->ReadString(global, "SmtpSysFromDisplay"),
            "Gateway Z\xC3\xBCrich \xE2\x82\xAC \"Nord\"");
  EXPECT_EQ(FReg->ReadString(global, "SmtpUser"), "");
  const auto logPath = FReg->GetValue(global, "LogPath");  // wrapped over five lines
  ASSERT_TRUE(logPath);
  // The value must keep its ExpandSz type and be stored unexpanded, with the %ProgramData%
  // reference intact.
  EXPECT_EQ(logPath->Type, RegType::ExpandSz);
  EXPECT_EQ(logPath->Text, "%ProgramData%\\ZU-Dudazida\\zevlink\\logs\\Traces\\Archive");
  EXPECT_EQ(FReg->GetValue(global, "ApiDomParts")->Lines,
            (std::vector<std::string>{"api.", "tts.", "fax."}));
  EXPECT_EQ(FReg->GetValue(global, "Stamp")->Bytes.size(), 40u);
  EXPECT_EQ(FReg->GetValue(global, "Stamp")->Bytes[39], 39);
  // A key that has no values must still be created by the import.
  EXPECT_TRUE(FReg->KeyExists(global + "\\Empty"));
  const std::string dist = std::string(kGateway) + "\\ZEVdist";
  // The empty name reads the key's default value.
  EXPECT_EQ(FReg->ReadString(dist, ""), "distribution");
  // 5000000000 is above 2^32, so Counter only passes if it is held as a 64-bit number.
  EXPECT_EQ(FReg->GetValue(dist, "Counter")->Number, 5000000000u);
}

// The fixture is ordered as the store lists keys and values, so exporting what was
// imported must give back the same bytes.
TEST_F(RegImportExport, ExportsTheSameBytesWindowsWrote) {
  ASSERT_EQ(Import(*FReg, kFixture), 0) << FErr.str();
  const std::string out = FHome / "out.reg";
  ASSERT_EQ(Export(*FReg, kGateway, out), 0) << FErr.str();
  // Raw bytes are compared, so the BOM, the CR LF endings and the wrapping of long hex lines must
  // all come out as the fixture has them.
  EXPECT_EQ(ReadFile(out), ReadFile(kFixture));
}

TEST_F(RegImportExport, RoundTripKeepsEveryValueType) {
  // Quotes in the key name and a sibling key with no values check that awkward key names and empty
  // keys survive the round trip.
  const std::string key = "SOFTWARE\\Round \"trip\"\\Sub\\Deeper";
  ASSERT_TRUE(FReg->CreateKey(key));
  ASSERT_TRUE(FReg->CreateKey("SOFTWARE\\Round \"trip\"\\Empty"));
  // The qword is built raw with no bytes, and Number is set afterwards; all ones is the largest
  // 64-bit value.
  RegValue qword = RegValue::Raw("q", RegType::Qword, {});
  qword.Number = 0xFFFFFFFFFFFFFFFFu;
  // Each entry covers an edge: a default value, a name holding a backslash and quotes, multibyte
  // text ending in a backslash, an empty string, an embedded CR LF, long expandable and binary
  // data that need several lines, and a multi-string.
  const RegValue values[] = {
      RegValue::String("", "default"),
      RegValue::String("text \\ \"quoted\"",
                       "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC \xE4\xB8\xAD "
                       "\xF0\x9F\x98\x80 c:\\zevlink\\"),
      RegValue::String("empty", ""),
      RegValue::String("two lines", "first\r\nsecond"),
      RegValue::String("expand", std::string(200, 'x') + "%Temp%", RegType::ExpandSz),
      RegValue::Dword("dword", 0xDEADBEEF),
      RegValue::Raw("binary", RegType::Binary, std::vector<uint8_t>(100, 0xA5)),
      RegValue::Raw("none", RegType::None, {1, 2}),
      RegValue::MultiString("multi", {"\xC3\xA4", "b", std::string(60, 'm')}),
      qword,
  };
  // The ASSERT stops at the first value that the store refuses.
  for (const RegValue& v : values) ASSERT_TRUE(FReg->SetValue(key, v));
  // A value on the parent key puts values at more than one depth of the export.
  ASSERT_TRUE(FReg->SetValue("SOFTWARE\\Round \"trip\"", RegValue::Dword("top", 1)));

  const std::string file = FHome / "round.reg";
  ASSERT_EQ(Export(*FReg, "SOFTWARE\\Round \"trip\"", file), 0) << FErr.str();
  const std::string bytes = ReadFile(file);
  // Guards the substr below against a file shorter than the two BOM bytes.
  ASSERT_GE(bytes.size(), 2u);
  // The file must start with the UTF-16LE byte order mark.
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  const std::string text = DecodeRegFileBytes(bytes);
  // Every LF must follow a CR, so no line in the written file ends with a bare LF.
  for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', lf + 1))
    ASSERT_EQ(text[lf - 1], '\r') << "bare LF at " << lf;

  // A second, empty store means the import cannot pass by finding values that are already there.
  auto fresh = OpenStore("fresh.db");
  ASSERT_EQ(Import(*fresh, file), 0) << FErr.str();
  EXPECT_EQ(DumpTree(*fresh, "SOFTWARE"), DumpTree(*FReg, "SOFTWARE"));
}

// A REGEDIT4 file is single-byte text with no BOM, which is the older format.
TEST_F(RegImportExport, ImportsAnAnsiRegedit4File) {
  const std::string file = FHome / "old.reg";
  ASSERT_TRUE(WriteFile(file,
                        "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n"
                        "\"City\"=\"Z\xFCrich\"\r\n\"Path\"=hex(2):25,54,4d,50,25,5c,fc,00\r\n"));
  ASSERT_EQ(Import(*FReg, file), 0) << FErr.str();
  EXPECT_EQ(FReg->ReadString("SOFTWARE\\Old", "City"), "Z\xC3\xBCrich");
  // The hex(2) bytes of an ANSI file are converted in the same way as the quoted string.
  EXPECT_EQ(FReg->ReadString("SOFTWARE\\Old", "Path"), "%TMP%\\\xC3\xBC");
}

// What a 32-bit install on 64-bit Windows exports, with a hand-edited short dword:
// the settings land where the daemons read them, and the operator is told.
TEST_F(RegImportExport, Wow64ExportGoesToTheGatewaysKey) {
  // The file uses both spellings WOW6432Node and Wow6432Node, and "dword:1" has fewer than eight
  // digits.
  const std::string file = FHome / "wow.reg";
  ASSERT_TRUE(WriteFile(file, EncodeUtf16LeWithBom(
                                  "Windows Registry Editor Version 5.00\r\n\r\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\ZU-Dudazida]\r\n\r\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\ZU-Dudazida\\Global]\r\n"
                                  "\"Debug\"=dword:1\r\n\"RootPath\"=\"c:\\\\zevlink\"\r\n\r\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Other]\r\n")));
  ASSERT_EQ(Import(*FReg, file), 0) << FErr.str();
  const std::string global = std::string(kGateway) + "\\Global";
  EXPECT_EQ(FReg->ReadDword(global, "Debug"), 1u);
  EXPECT_EQ(FReg->ReadString(global, "RootPath"), "c:\\zevlink");
  EXPECT_FALSE(FReg->KeyExists("SOFTWARE\\WOW6432Node\\ZU-Dudazida"));
  // The import moves only the gateway's key out of the 32-bit node.
  EXPECT_TRUE(FReg->KeyExists("SOFTWARE\\WOW6432Node\\Other"));  // not the gateway's: as written
  EXPECT_EQ(FErr.str(), "zevreg: " + file +
                            ":3: HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\ZU-Dudazida (a 32-bit "
                            "install on 64-bit Windows) is imported as "
                            "HKEY_LOCAL_MACHINE\\SOFTWARE\\ZU-Dudazida, the key the daemons read.\n");
}

// A file that changes things and only then fails, in the parse and in the store.
TEST_F(RegImportExport, FailedImportLeavesTheStoreUnchanged) {
  ASSERT_TRUE(FReg->CreateKey("SOFTWARE\\Keep\\Child"));
  ASSERT_TRUE(FReg->SetValue("SOFTWARE\\Keep", RegValue::String("a", "old")));
  // The whole tree from the root is snapshotted so that any change anywhere would show after a
  // failed import.
  const std::vector<std::string> before = DumpTree(*FReg, "");
  // Deletes a key, overwrites a value, adds another value and adds a new key, so that any part of
  // the import left in place would differ from before.
  const std::string changes =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Keep\\Child]\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keep]\r\n\"a\"=\"new\"\r\n\"b\"=dword:00000001\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\r\n\"c\"=\"x\"\r\n";
  const struct {
    std::string Tail;
    std::string Message;
  } cases[] = {
      {"\"d\"=dword:xyz\r\n", "bad.reg:11: dword value is not a number"},
      {"[-HKEY_LOCAL_MACHINE]\r\n", "bad.reg:11: the root key cannot be deleted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Tail);
    const std::string file = FHome / "bad.reg";
    ASSERT_TRUE(WriteFile(file, EncodeUtf16LeWithBom(changes + c.Tail)));
    EXPECT_EQ(Import(*FReg, file), 1);
    EXPECT_NE(FErr.str().find(c.Message), std::string::npos) << FErr.str();
    EXPECT_NE(FErr.str().find("nothing was imported"), std::string::npos);
    // Every case rewrites the same bad.reg, so the second case also shows that the first left
    // nothing behind.
    EXPECT_EQ(DumpTree(*FReg, ""), before);
  }
}

TEST_F(RegImportExport, ExportOfAMissingKeyFails) {
  const std::string file = FHome / "missing.reg";
  EXPECT_EQ(Export(*FReg, "SOFTWARE\\Nothing", file), 1);
  EXPECT_NE(FErr.str().find("unable to find"), std::string::npos);
  // The failed export must not create or leave an empty file.
  EXPECT_FALSE(std::ifstream(file).good());
}

}  // namespace
}  // namespace zev
