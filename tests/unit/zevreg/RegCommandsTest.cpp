// The commands against the real store: query's layout, add's data rules, and the
// confirmation before anything is overwritten or deleted.
#include <gtest/gtest.h>

#include <sstream>

#include "support/TempHome.h"
#include "tools/zevreg/RegCommands.h"

namespace zev {
namespace {

// Every test works on a store file in a fresh TempHome; FHome is declared before FReg so the home
// exists when Registry::Open runs, because members are built in the order they are declared.
class RegCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FReg);
    // Creating Deep also yields SOFTWARE\A and Sub, which the later SetValue calls and the query
    // output rely on.
    ASSERT_TRUE(FReg->CreateKey("SOFTWARE\\A\\Sub\\Deep"));
    ASSERT_TRUE(FReg->CreateKey("SOFTWARE\\A\\Other"));
    ASSERT_TRUE(FReg->SetValue("SOFTWARE\\A", RegValue::String("Name", "text")));
    ASSERT_TRUE(FReg->SetValue("SOFTWARE\\A", RegValue::Dword("Count", 26)));
    ASSERT_TRUE(FReg->SetValue("SOFTWARE\\A", RegValue::MultiString("List", {"a", "b"})));
    ASSERT_TRUE(FReg->SetValue("SOFTWARE\\A", RegValue::Raw("Bin", RegType::Binary, {0, 0xAB})));
    // An empty name sets the key's default value, which query prints as (Default).
    ASSERT_TRUE(FReg->SetValue("SOFTWARE\\A\\Sub", RegValue::String("", "dflt")));
    ASSERT_TRUE(FReg->SetValue("SOFTWARE\\A\\Sub\\Deep", RegValue::String("Name", "deep")));
  }
  // Runs a command with an operator who answers answer (nullopt: nobody to ask).
  template <class TArgs, class TCommand>
  int Run(TCommand command, const TArgs& args, std::optional<bool> answer = std::nullopt) {
    // Output and questions are cleared on each call, because several tests call Run many times and
    // read only the last command's results.
    FOut.str("");
    FErr.str("");
    FQuestions.clear();
    // The asker records each question and returns the fixed answer; nullopt stands for no
    // terminal, which the commands answer with a refusal and a hint to add /f or /y.
    TCommandIo io{FOut, FErr, [&](const std::string& q) {
                    FQuestions.push_back(q);
                    return answer;
                  }};
    return command(*FReg, args, io);
  }
  std::string Text(const std::string& key, const std::string& name) {
    const auto v = FReg->GetValue(key, name);
    return v ? QueryDataText(*v) : "<none>";
  }

  test::TempHome FHome;
  std::unique_ptr<Registry> FReg = Registry::Open(FHome / "registry.db");
  std::ostringstream FOut, FErr;
  std::vector<std::string> FQuestions;
};

TEST_F(RegCommands, QueryPrintsValuesThenSubkeys) {
  // The key is echoed as it was typed, after HKEY_LOCAL_MACHINE; values come in name order before
  // a blank line, then the direct subkeys are listed without their values. 26 prints as 0x1a.
  EXPECT_EQ(Run(QueryCommand, TQueryArgs{"software\\a", {}, false}), 0);
  EXPECT_EQ(FOut.str(),
            "\nHKEY_LOCAL_MACHINE\\software\\a\n"
            "    Bin    REG_BINARY    00AB\n"
            "    Count    REG_DWORD    0x1a\n"
            "    List    REG_MULTI_SZ    a\\0b\n"
            "    Name    REG_SZ    text\n"
            "\nHKEY_LOCAL_MACHINE\\software\\a\\Other\n"
            "HKEY_LOCAL_MACHINE\\software\\a\\Sub\n");
}

TEST_F(RegCommands, QueryRecursesWithS) {
  // With the recurse flag, each subkey gets its own block with its values, so Deep follows Sub.
  EXPECT_EQ(Run(QueryCommand, TQueryArgs{"SOFTWARE\\A\\Sub", {}, true}), 0);
  EXPECT_EQ(FOut.str(),
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\A\\Sub\n"
            "    (Default)    REG_SZ    dflt\n"
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\A\\Sub\\Deep\n"
            "    Name    REG_SZ    deep\n");
}

// Names match in any case ("count" finds Count). An empty name asks for a default that A lacks,
// which prints "(value not set)" and still exits 0. A search with a name runs through the subkeys
// and ends with a match count. A missing value or key exits 1, with nothing on the output.
TEST_F(RegCommands, QueryOfOneValue) {
  const struct {
    TQueryArgs Args;
    int Exit;
    std::string Out;
  } cases[] = {
      {{"SOFTWARE\\A", "count", false},
       0,
       "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\A\n    Count    REG_DWORD    0x1a\n"},
      {{"SOFTWARE\\A", "", false},
       0,
       "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\A\n    (Default)    REG_SZ    (value not set)\n"},
      {{"SOFTWARE\\A", "Name", true},
       0,
       "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\A\n    Name    REG_SZ    text\n"
       "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\A\\Sub\\Deep\n    Name    REG_SZ    deep\n"
       "\nEnd of search: 2 match(es) found.\n"},
      {{"SOFTWARE\\A", "Missing", false}, 1, ""},
      {{"SOFTWARE\\A", "Missing", true}, 1, ""},
      {{"SOFTWARE\\Missing", std::nullopt, false}, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Out);
    EXPECT_EQ(Run(QueryCommand, c.Args), c.Exit);
    EXPECT_EQ(FOut.str(), c.Out);
    // A missing key and a missing value give the same error text.
    EXPECT_EQ(FErr.str(), c.Exit ? "ERROR: The system was unable to find the specified registry "
                                   "key or value.\n"
                                 : "");
  }
}

// ValueFromCommandData parses command-line data. A dword is decimal, or hex after 0x or 0X, up to
// 0xffffffff, and empty gives 0; signs, blanks, trailing letters and a bare 0x are rejected.
// Binary needs an even count of hex digits and nothing else. A multi string splits on the
// separator, drops one trailing separator, keeps empty parts, and rejects an empty separator.
TEST(RegCommandData, TurnsCommandLineDataIntoValues) {
  const struct {
    RegType Type;
    std::string Data;
    std::string Separator;
    std::optional<std::string> Shown;  // nullopt: rejected
  } cases[] = {
      {RegType::Dword, "26", "\\0", "0x1a"},
      {RegType::Dword, "0x1A", "\\0", "0x1a"},
      {RegType::Dword, "4294967295", "\\0", "0xffffffff"},
      {RegType::Dword, "0XFFFFFFFF", "\\0", "0xffffffff"},
      {RegType::Dword, "", "\\0", "0x0"},
      {RegType::Dword, "4294967296", "\\0", std::nullopt},
      {RegType::Dword, "0x100000000", "\\0", std::nullopt},
      {RegType::Dword, "-1", "\\0", std::nullopt},
      {RegType::Dword, " 1", "\\0", std::nullopt},
      {RegType::Dword, "0x", "\\0", std::nullopt},
      {RegType::Dword, "12abc", "\\0", std::nullopt},
      {RegType::Binary, "00ff1A", "\\0", "00FF1A"},
      {RegType::Binary, "", "\\0", ""},
      {RegType::Binary, "0ff", "\\0", std::nullopt},
      {RegType::Binary, "zz", "\\0", std::nullopt},
      {RegType::Binary, "+1", "\\0", std::nullopt},
      {RegType::MultiSz, "a\\0b\\0", "\\0", "a\\0b"},
      {RegType::MultiSz, "a,,b", ",", "a\\0\\0b"},
      {RegType::MultiSz, "", "\\0", ""},
      {RegType::MultiSz, "a", "", std::nullopt},
      {RegType::ExpandSz, "%TEMP%\\x", "\\0", "%TEMP%\\x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(RegTypeName(c.Type) + " \"" + c.Data + "\"");
    RegValue value;
    const Status s = ValueFromCommandData("v", c.Type, c.Data, c.Separator, &value);
    // A case whose Shown is nullopt must fail, and a case with text must succeed and print that
    // text.
    ASSERT_EQ(s.ok(), c.Shown.has_value()) << s.message();
    if (c.Shown) {
      EXPECT_EQ(value.Type, c.Type);
      EXPECT_EQ(QueryDataText(value), *c.Shown);
    }
  }
}

TEST_F(RegCommands, AddCreatesKeysAndTypedValues) {
  // Add creates the missing keys on the way; 2525 is 9×256 + 13×16 + 13, shown as 0x9dd.
  EXPECT_EQ(Run(AddCommand, TAddArgs{"SOFTWARE\\New\\Key", "Port", RegType::Dword, "2525"}), 0);
  EXPECT_EQ(FOut.str(), "The operation completed successfully.\n");
  EXPECT_EQ(Text("SOFTWARE\\New\\Key", "Port"), "0x9dd");
  // Without a value name, add only creates the key.
  EXPECT_EQ(Run(AddCommand, TAddArgs{"SOFTWARE\\Bare", std::nullopt, RegType::Sz, ""}), 0);
  EXPECT_TRUE(FReg->KeyExists("SOFTWARE\\Bare"));
  // The data is checked before anything is written, so a bad dword leaves no key behind.
  EXPECT_EQ(Run(AddCommand, TAddArgs{"SOFTWARE\\Bad", "d", RegType::Dword, "x"}), 1);
  EXPECT_NE(FErr.str().find("invalid REG_DWORD data"), std::string::npos);
  EXPECT_FALSE(FReg->KeyExists("SOFTWARE\\Bad"));
}

// Each way an overwrite or deletion can be answered, for add, delete and export.
TEST_F(RegCommands, AsksBeforeOverwritingOrDeleting) {
  const TAddArgs overwrite{"SOFTWARE\\A", "Name", RegType::Sz, "new"};
  // Answering no gives exit 1 and a cancel message, and the old value stays.
  EXPECT_EQ(Run(AddCommand, overwrite, false), 1);
  EXPECT_EQ(FQuestions, std::vector<std::string>{"Value Name exists, overwrite(Yes/No)?"});
  EXPECT_EQ(FOut.str(), "The operation was canceled by the user.\n");
  EXPECT_EQ(Text("SOFTWARE\\A", "Name"), "text");

  // With nobody to ask, the command refuses, exits 1 and suggests /f.
  EXPECT_EQ(Run(AddCommand, overwrite, std::nullopt), 1);
  EXPECT_NE(FErr.str().find("stdin is not a terminal; add /f"), std::string::npos);
  EXPECT_EQ(Text("SOFTWARE\\A", "Name"), "text");

  EXPECT_EQ(Run(AddCommand, overwrite, true), 0);
  EXPECT_EQ(Text("SOFTWARE\\A", "Name"), "new");

  TAddArgs forced{"SOFTWARE\\A", "Name", RegType::Sz, "forced"};
  forced.Force = true;
  // With Force, nothing is asked, so the no answer goes unused and the value is overwritten.
  EXPECT_EQ(Run(AddCommand, forced, false), 0);
  EXPECT_TRUE(FQuestions.empty());
  EXPECT_EQ(Text("SOFTWARE\\A", "Name"), "forced");

  // Deleting a key without a terminal refuses and leaves the whole subtree in place.
  EXPECT_EQ(Run(DeleteCommand, TDeleteArgs{"SOFTWARE\\A", std::nullopt}, std::nullopt), 1);
  EXPECT_TRUE(FReg->KeyExists("SOFTWARE\\A\\Sub\\Deep"));
  // After a yes, the key is deleted together with its subkeys.
  EXPECT_EQ(Run(DeleteCommand, TDeleteArgs{"SOFTWARE\\A", std::nullopt}, true), 0);
  EXPECT_EQ(FQuestions, std::vector<std::string>{
                            "Permanently delete the registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\A "
                            "(Yes/No)?"});
  EXPECT_FALSE(FReg->KeyExists("SOFTWARE\\A\\Sub"));

  const std::string file = FHome / "exists.reg";
  ASSERT_TRUE(test::WriteFile(file, "keep"));
  // Exporting over an existing file without a terminal refuses, points to /y, and leaves the
  // file's contents as they were.
  EXPECT_EQ(Run(ExportCommand, TExportArgs{"SOFTWARE", file}, std::nullopt), 1);
  EXPECT_NE(FErr.str().find("add /y"), std::string::npos);
  EXPECT_EQ(test::ReadFile(file), "keep");
}

TEST_F(RegCommands, DeletesOneValueOrAllValues) {
  TDeleteArgs one{"SOFTWARE\\A", "count"};
  one.Force = true;
  // The name matches in any case; a second delete of the same value exits 1 with an error.
  EXPECT_EQ(Run(DeleteCommand, one), 0);
  EXPECT_EQ(Text("SOFTWARE\\A", "Count"), "<none>");
  EXPECT_EQ(Run(DeleteCommand, one), 1);
  EXPECT_NE(FErr.str().find("unable to find"), std::string::npos);

  // The third field deletes all values of the key; the values of its subkeys are kept.
  TDeleteArgs all{"SOFTWARE\\A", std::nullopt, true};
  all.Force = true;
  EXPECT_EQ(Run(DeleteCommand, all), 0);
  EXPECT_TRUE(FReg->Values("SOFTWARE\\A").empty());
  EXPECT_EQ(Text("SOFTWARE\\A\\Sub", ""), "dflt");  // subkeys keep theirs

  // An empty key path is refused even with Force, and the store's keys remain.
  TDeleteArgs root{"", std::nullopt};
  root.Force = true;
  EXPECT_EQ(Run(DeleteCommand, root), 1);
  EXPECT_TRUE(FReg->KeyExists("SOFTWARE\\A"));
}

// AskYesNo repeats its question until it reads yes, y, no or n in any case, tolerating a trailing
// CR. End of input counts as no, so "later" followed by end of input is asked twice.
TEST(RegPrompt, AsksUntilYesOrNo) {
  const struct {
    std::string Input;
    bool Answer;
    int Asked;
  } cases[] = {
      {"yes\n", true, 1}, {"Y\r\n", true, 1}, {"maybe\n\nNO\n", false, 3},
      {"n\n", false, 1},  {"", false, 1},     {"later\n", false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Input);
    std::istringstream in(c.Input);
    std::ostringstream out;
    EXPECT_EQ(AskYesNo("Overwrite (Yes/No)?", in, out), c.Answer);
    size_t asked = 0;
    // Counts the times the question was printed; ++at moves past each match so the next search
    // finds the following one.
    for (size_t at = 0; (at = out.str().find("(Yes/No)?", at)) != std::string::npos; ++at) ++asked;
    EXPECT_EQ(asked, static_cast<size_t>(c.Asked));
  }
}

}  // namespace
}  // namespace zev
