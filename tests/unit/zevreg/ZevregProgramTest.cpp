// The real zevreg program: its command line, exit codes and texts. Output is stdout
// and stderr merged; stdin is /dev/null, so nobody can confirm anything.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/Daemon.h"
#include "support/TempHome.h"

namespace zev {
namespace {

using test::RunTool;

class ZevregProgram : public ::testing::Test {
 protected:
  // Clears the captured output first so that Says and the exact comparisons see only this run.
  int Run(const std::vector<std::string>& args) {
    FOutput.clear();
    return RunTool("zevreg", args, &FOutput);
  }
  // A substring match, so a check ignores whatever else the run printed.
  bool Says(const std::string& text) const { return FOutput.find(text) != std::string::npos; }

  test::TempHome FHome;
  std::string FOutput;
};

TEST_F(ZevregProgram, AddsQueriesAndDeletes) {
  const std::string key = "HKLM\\SOFTWARE\\ZU-Dudazida\\Global";
  ASSERT_EQ(Run({"add", key, "/v", "SmtpListenerPort", "/t", "REG_DWORD", "/d", "2525"}), 0)
      << FOutput;
  // Command, hive, key path, options and type name are matched whatever their case, and /d accepts
  // hex with 0x; -F is needed because Debug is new but the run is not interactive.
  ASSERT_EQ(Run({"ADD", "hkey_local_machine\\software\\zu-dudazida\\global", "-V", "Debug", "-T",
                 "reg_dword", "-D", "0x1", "-F"}),
            0)
      << FOutput;
  ASSERT_EQ(Run({"query", key}), 0);
  // Debug comes first even though it was added second; dwords are printed in hex, so 2525 shows as
  // 0x9dd.
  EXPECT_EQ(FOutput,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\ZU-Dudazida\\Global\n"
            "    Debug    REG_DWORD    0x1\n"
            "    SmtpListenerPort    REG_DWORD    0x9dd\n");

  // Overwriting an existing value asks for confirmation; stdin is not a terminal, so it fails with
  // exit 1 and asks for /f.
  EXPECT_EQ(Run({"add", key, "/v", "Debug", "/t", "REG_DWORD", "/d", "0"}), 1);
  EXPECT_TRUE(Says("not a terminal; add /f")) << FOutput;

  ASSERT_EQ(Run({"delete", key, "/v", "Debug", "/f"}), 0) << FOutput;
  EXPECT_EQ(Run({"query", key, "/v", "Debug"}), 1);
  // A missing value gives exit 1 and this whole line as the only output.
  EXPECT_EQ(FOutput, "ERROR: The system was unable to find the specified registry key or value.\n");
}

TEST_F(ZevregProgram, ExportsAndImportsFiles) {
  ASSERT_EQ(Run({"add", "HKLM\\SOFTWARE\\T", "/v", "a", "/d", "x"}), 0) << FOutput;
  const std::string file = FHome / "t.reg";
  ASSERT_EQ(Run({"export", "HKLM\\SOFTWARE\\T", file}), 0) << FOutput;
  // Exporting to a file that already exists is refused unless /y is given.
  EXPECT_EQ(Run({"export", "HKLM\\SOFTWARE\\T", file}), 1);
  EXPECT_TRUE(Says("add /y")) << FOutput;
  ASSERT_EQ(Run({"delete", "HKLM\\SOFTWARE\\T", "/f"}), 0) << FOutput;
  ASSERT_EQ(Run({"import", file}), 0) << FOutput;
  ASSERT_EQ(Run({"query", "HKLM\\SOFTWARE\\T", "/v", "a"}), 0);
  EXPECT_TRUE(Says("    a    REG_SZ    x\n")) << FOutput;

  ASSERT_TRUE(
      test::WriteFile(FHome / "settings.reg", "REGEDIT4\n[HKLM\\SOFTWARE\\T]\n\"b\"=dword:xyz\n"));
  EXPECT_EQ(Run({"import", FHome / "settings.reg"}), 1);
  EXPECT_TRUE(Says("zevreg: " + (FHome / "settings.reg") +
                   ":3: dword value is not a number: \"dword:xyz\""))
      << FOutput;
}

TEST_F(ZevregProgram, RejectsBadCommandLines) {
  // Exit 2 marks a command line that is wrong in itself; exit 1 marks one that parses but cannot
  // be carried out, such as another hive or 4294967296, one more than the largest dword.
  const struct {
    std::vector<std::string> Args;
    int Exit;
    const char* Says;
  } cases[] = {
      {{}, 2, "missing command"},
      {{"copy", "HKLM\\A"}, 2, "unknown command copy"},
      {{"query"}, 2, "missing KEY"},
      {{"export", "HKLM\\A"}, 2, "missing FILE"},
      {{"query", "HKLM\\A", "/x"}, 2, "unknown option /x"},
      {{"add", "HKLM\\A", "/v"}, 2, "needs a value"},
      {{"add", "HKLM\\A", "/v", "a", "/ve"}, 2, "only one of"},
      {{"add", "HKLM\\A", "/v", "a", "/t", "REG_QWORD"}, 2, "unsupported type REG_QWORD"},
      {{"add", "HKLM\\A", "/d", "x"}, 2, "need /v NAME or /ve"},
      {{"query", "HKCU\\Software"}, 1, "only HKEY_LOCAL_MACHINE (HKLM) is supported"},
      {{"add", "HKLM\\A", "/v", "d", "/t", "REG_DWORD", "/d", "4294967296"},
       1,
       "invalid REG_DWORD data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Says);
    EXPECT_EQ(Run(c.Args), c.Exit) << FOutput;
    EXPECT_TRUE(Says(c.Says)) << FOutput;
  }
}

TEST_F(ZevregProgram, PrintsHelpAndVersion) {
  ASSERT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(FOutput, "zevreg 7.70\n");
  // All three help spellings print the same usage text.
  for (const char* help : {"--help", "/?", "-h"}) {
    ASSERT_EQ(Run({help}), 0) << help;
    for (const char* text : {"zevreg query", "zevreg add", "zevreg delete", "zevreg import",
                             "zevreg export", "reg export \"HKLM\\SOFTWARE\\ZU-Dudazida\""})
      EXPECT_TRUE(Says(text)) << help << ": " << text;
  }
}

TEST_F(ZevregProgram, NamesTheStoreItCannotOpen) {
  // ZEV_HOME points at a directory that does not exist, and the error must name the full store
  // path inside it.
  setenv("ZEV_HOME", (FHome / "missing/dir").c_str(), 1);  // TempHome restores it
  EXPECT_EQ(Run({"query", "HKLM\\SOFTWARE"}), 1);
  EXPECT_TRUE(Says(FHome / "missing/dir/registry.db")) << FOutput;
}

// add stores what it is told, and says what the services would make of it; check
// then names the value that would stop them.
TEST_F(ZevregProgram, AddWarnsAboutSettingsTheServicesWouldNotReadAndCheckRefusesThem) {
  const std::string key = "HKLM\\SOFTWARE\\ZU-Dudazida\\Global";
  // A misspelled name is stored all the same with exit 0; the warning suggests the known name.
  ASSERT_EQ(Run({"add", key, "/v", "SmtpListnerPort", "/t", "REG_DWORD", "/d", "25"}), 0);
  EXPECT_EQ(FOutput,
            "zevreg: warning: Global\\SmtpListnerPort: no program reads it from Global; did you "
            "mean SmtpListenerPort?\nThe operation completed successfully.\n");
  // With no /t the value is stored as REG_SZ, which the services would not accept.
  ASSERT_EQ(Run({"add", key, "/v", "SmtpListenerPort", "/d", "2525"}), 0);
  EXPECT_TRUE(Says("zevreg: warning: Global\\SmtpListenerPort: REG_SZ, but read as REG_DWORD: the "
                   "programs reading Global will not start\n"))
      << FOutput;
  ASSERT_EQ(Run({"query", key, "/v", "SmtpListenerPort"}), 0);
  EXPECT_TRUE(Says("SmtpListenerPort    REG_SZ    2525")) << FOutput;

  // check exits with 78, the sysexits configuration-error code, and lists the value with its type
  // as well as each error, including a key that is missing.
  EXPECT_EQ(Run({"check"}), 78);
  EXPECT_TRUE(Says("Global\\SmtpListenerPort = (REG_SZ) 2525\n")) << FOutput;
  EXPECT_TRUE(Says("zevreg: error: Global\\SmtpListenerPort: REG_SZ, but read as REG_DWORD\n"))
      << FOutput;
  EXPECT_TRUE(Says("zevreg: error: ZEVsa: the key HKLM\\SOFTWARE\\ZU-Dudazida\\ZEVsa does not "
                   "exist\n"))
      << FOutput;
}

}  // namespace
}  // namespace zev
