// The settings check on a real store in a temporary $ZEV_HOME: what it finds and
// how heavy each finding is, the listing of the settings in force, and the review
// that reports new findings while a daemon runs.
#include "common/SettingsCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "common/SettingsCatalog.h"
#include "common/SettingsCheckReport.h"
#include "common/SettingsCheckValues.h"
#include "common/ksLib2.h"
#include "platform/NativePath.h"
#include "support/TempHome.h"
#include "support/TestDoubles.h"
#include "support/TestLog.h"

namespace zev {
namespace {

using S = TSeverity;

// One value to put in the store: Key is a short catalogue key name such as "Global", which Store
// turns into its full path with SettingsKeyPath.
struct TStored {
  const char* Key;
  RegValue Value;
};

// D and T build REG_DWORD and REG_SZ values. Storing a number as text, or text as a number, is how
// the cases below provoke the type findings.
RegValue D(const char* name, uint32_t n) { return RegValue::Dword(name, n); }
RegValue T(const char* name, const char* text) { return RegValue::String(name, text); }

// Each test gets its own temporary home and a registry database file inside it. FReg is declared
// after FHome, so it is initialised after FHome, and Registry::Open already has the home's path to
// use.
class SettingsCheck : public ::testing::Test {
 protected:
  // Creates each value's key before setting the value, so a case can fill keys that do not exist
  // yet. A failed ASSERT returns from Store only, and the calling test goes on.
  void Store(const std::vector<TStored>& values) {
    for (const TStored& v : values) {
      ASSERT_TRUE(FReg->CreateKey(SettingsKeyPath(v.Key)));
      ASSERT_TRUE(FReg->SetValue(SettingsKeyPath(v.Key), v.Value));
    }
  }
  // The communication service's required values, so that zevsa's keys exist.
  void AttendantKeys() {
    ASSERT_TRUE(FReg->CreateKey(SettingsKeyPath("ZEVsa")));
    for (const char* name :
         {"smsPort1", "smsPort2", "ProviderId", "PagerPort1", "PagerPort2", "smsUCP60", "SendFrom"})
      Store({{"ZEVSvc", D(name, 0)}});
  }
  // Replaces every "<home>" marker with the temporary home's path. Each search starts again from
  // the front, and 6 is the length of "<home>".
  std::string Home(std::string text) const {
    for (size_t at; (at = text.find("<home>")) != std::string::npos;)
      text.replace(at, 6, FHome.Path());
    return text;
  }

  test::TempHome FHome;
  std::unique_ptr<Registry> FReg = Registry::Open(FHome / "registry.db");
};

// One setting's findings, by the values stored and the programs checking: each
// row's findings of that name, exactly, in order.
TEST_F(SettingsCheck, FindsWhatTheServicesWouldStumbleOver) {
  // The programs checking decide how heavy a finding is. A value that matters to them, or whose
  // listener is on, is an Error. The same value seen only by the other program, or with its switch
  // off, is a Warning.
  const unsigned dist = kDistributorProgram, sa = kAttendantProgram;
  const struct {
    const char* Title;
    std::vector<TStored> Values;
    unsigned Programs;
    const char* Name;
    std::vector<std::pair<S, std::string>> Expected;
  } cases[] = {
      {"a listener port that would be cut to 16 bits",
       {{"Global", D("SmtpListener", 1)}, {"Global", D("SmtpListenerPort", 99999)}},
       dist,
       "SmtpListenerPort",
       {{S::Error, "99999 is no port (1-65535)"}}},
      {"the same port with the listener off",
       {{"Global", D("SmtpListenerPort", 99999)}},
       dist,
       "SmtpListenerPort",
       {{S::Warning, "99999 is no port (1-65535)"}}},
      {"port 0",
       {{"Global", D("SmtpListener", 1)}, {"Global", D("SmtpListenerPort", 0)}},
       dist,
       "SmtpListenerPort",
       {{S::Error, "0 is no port (1-65535)"}}},
      {"a listener port in range",
       {{"Global", D("SmtpListener", 1)}, {"Global", D("SmtpListenerPort", 25)}},
       dist,
       "SmtpListenerPort",
       {}},
      {"a console port as text with a letter",
       {{"Global", T("ZevDistPort", "4442x")}},
       dist,
       "ZevDistPort",
       {{S::Error, "'4442x' is no port (1-65535)"}}},
      {"the other service's console port",
       {{"Global", T("ZevDistPort", "70000")}},
       sa,
       "ZevDistPort",
       {{S::Warning, "'70000' is no port (1-65535)"}}},
      {"a port text with a sign",
       {{"Global", T("ZevSysAtPort", "+4441")}},
       sa,
       "ZevSysAtPort",
       {{S::Error, "'+4441' is no port (1-65535)"}}},
      {"a number stored as text",
       {{"Global", T("SmtpListenerPort", "2525")}},
       sa,
       "SmtpListenerPort",
       {{S::Error, "REG_SZ, but read as REG_DWORD"}}},
      {"a text stored as number",
       {{"ZEVdistrib", D("BindToIp", 1)}},
       dist,
       "BindToIp",
       {{S::Error, "REG_DWORD, but read as REG_SZ"}}},
      {"an expandable string reads as text",
       {{"Global", RegValue::String("RootPath", "c:\\gw", RegType::ExpandSz)}},
       dist,
       "RootPath",
       {}},
      {"a misspelt name",
       {{"Global", D("SmtpListnerPort", 25)}},
       dist,
       "SmtpListnerPort",
       {{S::Warning, "no program reads it from Global; did you mean SmtpListenerPort?"}}},
      {"a name of another key",
       {{"Global", T("BindToIp", "10.0.0.1")}},
       dist,
       "BindToIp",
       {{S::Warning, "no program reads it from Global; BindToIp is a setting of ZEVdistrib"}}},
      {"a name like none",
       {{"ZEVdistrib", T("Colour", "red")}},
       dist,
       "Colour",
       {{S::Warning, "no program reads it from ZEVdistrib"}}},
      {"a name in another letter case",
       {{"Global", D("smtplistenerport", 2525)}},
       dist,
       "smtplistenerport",
       {}},
      {"a value the services write", {{"Global", D("ZEVdistWD", 7)}}, dist, "ZEVdistWD", {}},
      {"allow-list items that match nothing or another address",
       {{"Global", T("AllowedRemoteIPs", "192.0.2.300, bogus;;10.*.1")}},
       dist,
       "AllowedRemoteIPs",
       {{S::Warning,
         "item '192.0.2.300' has a part outside 0-255; it matches another address "
         "than it names"},
        {S::Warning,
         "item 'bogus;;10.*.1' is no IPv4 address or pattern (four parts, each a "
         "number or *); it matches no address"}}},
      {"allow-list forms the console matches",
       {{"Global", T("AllowedRemoteIPs", "10.*.*.*, 192.168.1.7,'10.1.*.*' 10.*.999.1,*.*.*.*")}},
       dist,
       "AllowedRemoteIPs",
       {}},
      {"a bind address that is none, listener on",
       {{"Global", D("SmtpListener", 1)}, {"ZEVdistrib", T("BindToIp", "10.0.0.256")}},
       dist,
       "BindToIp",
       {{S::Error, "'10.0.0.256' is no IPv4 address"}}},
      {"the same with the listener off",
       {{"ZEVdistrib", T("BindToIp", "10.0.0.256")}},
       dist,
       "BindToIp",
       {{S::Warning, "'10.0.0.256' is no IPv4 address"}}},
      {"an HTTP interface without a port",
       {{"ZEVSvc", T("HttpApiHostPort", "127.0.0.1")}},
       sa,
       "HttpApiHostPort",
       {{S::Warning, "'127.0.0.1' is not host:port with a port 1-65535"}}},
      {"a cluster URL without its scheme",
       {{"Global", T("ELSConnectUrl", "127.0.0.1:9200")}},
       dist,
       "ELSConnectUrl",
       {{S::Warning, "'127.0.0.1:9200' is no http:// or https:// URL"}}},
      {"a rules file switched on but missing",
       {{"ZEVdistrib", D("UseSpamFilter", 1)}, {"ZEVdistrib", T("SMTPrulesFileName", "rules.txt")}},
       dist,
       "SMTPrulesFileName",
       {{S::Error,
         "the rules file c:\\zevlink\\config\\rules.txt "
         "(<home>/drives/c/zevlink/config/rules.txt) does not exist"}}},
      {"a rules file named but missing",
       {{"ZEVdistrib", T("SMTPrulesFileName", "rules.txt")}},
       dist,
       "SMTPrulesFileName",
       {{S::Warning,
         "the rules file c:\\zevlink\\config\\rules.txt "
         "(<home>/drives/c/zevlink/config/rules.txt) does not exist; UseSpamFilter "
         "is off"}}},
      {"the rules switched on, no file named",
       {{"ZEVdistrib", D("UseSpamFilter", 1)}},
       dist,
       "SMTPrulesFileName",
       {{S::Error, "UseSpamFilter is on, but no rules file is named"}}},
      {"an API trace folder that does not exist",
       {{"Global", T("SvcApiLogPath", "c:\\none")}},
       sa,
       "SvcApiLogPath",
       {{S::Warning,
         "'c:\\none' is no existing folder; TracesPath (c:\\zevlink\\logs\\Traces) "
         "is used instead"}}},
  };
  // Each case starts from a store without any of the four keys, so values from the case before
  // cannot change its findings. KeyExists keeps DeleteKey to keys that are there.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    for (const char* key : {"Global", "ZEVdistrib", "ZEVsa", "ZEVSvc"})
      if (FReg->KeyExists(SettingsKeyPath(key))) {
        ASSERT_TRUE(FReg->DeleteKey(SettingsKeyPath(key)));
      }
    Store(c.Values);
    std::vector<std::pair<S, std::string>> found;
    // Only findings under the case's name are compared. The attendant's key errors, whose name is
    // empty, and findings on other settings do not disturb a case.
    for (const TFinding& f : CheckSettings(*FReg, c.Programs))
      if (f.Name == c.Name) found.emplace_back(f.Severity, f.Text);
    std::vector<std::pair<S, std::string>> expected;
    // A drive letter maps below the temporary home. For example, c:\zevlink\config\rules.txt is
    // checked at <home>/drives/c/zevlink/config/rules.txt, so the expected texts are completed the
    // same way.
    for (const auto& [severity, text] : c.Expected) expected.emplace_back(severity, Home(text));
    EXPECT_EQ(found, expected);
  }
}

// A fresh install: zevdist runs on defaults; zevsa cannot start without its keys
// and the communication service's required values.
TEST_F(SettingsCheck, KeysAndRequiredValuesOfTheAttendant) {
  // An empty store gives the distributor nothing, while the attendant gets one Error per missing
  // key. Those Errors have an empty name because they concern a whole key.
  EXPECT_EQ(CheckSettings(*FReg, kDistributorProgram), std::vector<TFinding>{});
  EXPECT_EQ(
      CheckSettings(*FReg, kAttendantProgram),
      (std::vector<TFinding>{
          {S::Error, "ZEVsa", "", "the key HKLM\\SOFTWARE\\ZU-Dudazida\\ZEVsa does not exist"},
          {S::Error, "ZEVSvc", "", "the key HKLM\\SOFTWARE\\ZU-Dudazida\\ZEVSvc does not exist"}}));
  AttendantKeys();
  // With the keys in place, removing one required value shows that an absent value is named on its
  // own.
  ASSERT_TRUE(FReg->DeleteValue(SettingsKeyPath("ZEVSvc"), "PagerPort2"));
  EXPECT_EQ(CheckSettings(*FReg, kAttendantProgram),
            (std::vector<TFinding>{{S::Error, "ZEVSvc", "PagerPort2", "required, but absent"}}));
}

// A folder that cannot be made is named once, configured and mapped; the folders
// derived below it are not named again, but one set on its own is.
TEST_F(SettingsCheck, FoldersThatCannotBeMade) {
  // A plain file sits where c:\gw maps, at <home>/drives/c/gw as root spells it below. RootPath
  // cannot be made there, and TracesPath beneath it fails because its parent is no directory.
  ASSERT_TRUE(test::WriteFile(NativePath("c:\\gw"), "a file, not a folder"));
  Store({{"Global", D("ActConfigVersion", 1)},
         {"Global", T("RootPath", "c:\\gw")},
         {"Global", T("TracesPath", "c:\\gw\\traces")}});
  const std::string root = FHome / "drives/c/gw";
  EXPECT_EQ(CheckSettings(*FReg, kDistributorProgram),
            (std::vector<TFinding>{
                {S::Error, "Global", "RootPath",
                 "cannot create directory c:\\gw (" + root + "): a file is in the way"},
                {S::Error, "Global", "TracesPath",
                 "cannot create directory c:\\gw\\traces (" + root + "/traces): " + root +
                     " is no directory"}}));
}

// NameDistance counts edits without regard to letter case. "SmtpListnerPort" needs one insertion
// to become "smtplistenerport". Swapping "e" and "b" in "Debug" costs two, so a transposition
// counts as two edits.
TEST(SettingsCheckValues, NearestNameIgnoresCase) {
  EXPECT_EQ(NameDistance("SmtpListnerPort", "smtplistenerport"), 1u);
  EXPECT_EQ(NameDistance("", "abc"), 3u);
  EXPECT_EQ(NameDistance("Debug", "Dbeug"), 2u);
}

// An item the check lets pass is one the console's matching lets in at the address
// it names; one it calls empty of matches lets nobody in (127.0.0.1 aside).
TEST(SettingsCheckValues, AllowListItemsAsTheConsoleMatchesThem) {
  // A plain address, star patterns and an address in single quotes all pass without a problem. The
  // next line shows a star matching any part.
  for (const char* item : {"10.1.2.3", "10.*.*.*", "'192.168.1.7'", "10.1.*.9"})
    EXPECT_EQ(AddressListProblems(item), std::vector<std::string>{}) << item;
  EXPECT_TRUE(IsAddressAllowed("10.1.2.3", "10.1.*.9"));
  // Each malformed item gets exactly one problem, and none of the sample peers is let in by it,
  // not even 0.0.0.0.
  for (const char* item : {"10.*.1", "bogus", "10.1.2", "1.2.3.4.5", "a.b.c.d"}) {
    EXPECT_EQ(AddressListProblems(item).size(), 1u) << item;
    for (const char* peer : {"10.1.2.3", "10.0.0.1", "1.2.3.4", "0.0.0.0"})
      EXPECT_FALSE(IsAddressAllowed(peer, item)) << item << " lets in " << peer;
  }
  EXPECT_EQ(AddressListProblems("192.0.2.300").size(), 1u);
  EXPECT_TRUE(IsAddressAllowed("192.0.3.44", "192.0.2.300"));  // what the item really matches
}

// With false, only stored values that differ from their defaults are listed. SmtpListenerPort is
// stored at its default, so it does not appear. A wrongly typed value shows its stored type, and a
// secret shows as "(set)".
TEST_F(SettingsCheck, ListsTheSettingsInForce) {
  AttendantKeys();
  Store({{"Global", T("RootPath", "d:\\gw")},
         {"Global", D("SmtpListenerPort", 2525)},  // set, but to its default
         {"Global", T("SmtpPw", "hunter2")},
         {"Global", T("Debug", "1")},  // of the wrong type: shown as stored
         {"ZEVSvc", T("HttpPassword", "sesame")}});
  EXPECT_EQ(EffectiveSettings(*FReg, kDistributorProgram, false),
            (std::vector<std::string>{"Global\\Debug = (REG_SZ) 1", "Global\\RootPath = d:\\gw",
                                      "Global\\SmtpPw = (set)"}));
  // Listing every program with defaults adds unset settings and derived folders. LogPath follows
  // RootPath to d:\gw\logs, and TracesPath follows it to d:\gw\logs\Traces. A secret that has a
  // built-in default shows "(default)", and an empty text shows nothing after "=".
  const std::vector<std::string> all = EffectiveSettings(*FReg, kEveryProgram, true);
  for (const char* line :
       {"Global\\LogPath = d:\\gw\\logs", "Global\\TracesPath = d:\\gw\\logs\\Traces",
        "Global\\WorkPath = c:\\zevlink\\work", "Global\\MsgStorePassPhrase = (default)",
        "Global\\SmtpUser =", "ZEVdistrib\\SameDomainDisable = 1",
        "ZEVsa\\MailAlertTo =", "ZEVSvc\\HttpPassword = (set)", "ZEVSvc\\smsPort1 = 0"})
    EXPECT_NE(std::find(all.begin(), all.end(), line), all.end()) << line;
  // No line of the full listing may carry a stored secret's text or a value the services write
  // themselves.
  for (const std::string& line : all) {
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    EXPECT_EQ(line.find("sesame"), std::string::npos) << line;
    EXPECT_EQ(line.find("qpwo"), std::string::npos) << line;
    EXPECT_EQ(line.find("ZEVdistWD"), std::string::npos) << "a written value: " << line;
  }
}

// CheckValueToStore matches the key path in any letter case, as the lower-case path shows. Keys
// outside the catalogue, valid values and values the services write give nothing. FindingText
// prefixes "warning: Key\Name: ", and a type mismatch gains the note that the reading programs
// will not start.
TEST(SettingsCheckToStore, WhatZevregAddWarnsAbout) {
  const std::string global = "SOFTWARE\\ZU-Dudazida\\Global";
  const struct {
    std::string Key;
    RegValue Value;
    std::vector<std::string> Expected;
  } cases[] = {
      {global,
       RegValue::Dword("SmtpListnerPort", 25),
       {"warning: Global\\SmtpListnerPort: no program reads it from Global; did you mean "
        "SmtpListenerPort?"}},
      {"software\\zu-dudazida\\global",
       RegValue::String("SmtpListenerPort", "2525"),
       {"warning: Global\\SmtpListenerPort: REG_SZ, but read as REG_DWORD: the programs reading "
        "Global will not start"}},
      {global,
       RegValue::Dword("SmtpListenerPort", 99999),
       {"warning: Global\\SmtpListenerPort: 99999 is no port (1-65535)"}},
      {global, RegValue::Dword("SmtpListenerPort", 2525), {}},
      {global, RegValue::Dword("ZEVsaWD", 3), {}},
      {"SOFTWARE\\Other", RegValue::String("SmtpListnerPort", "x"), {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts;
    for (const TFinding& f : CheckValueToStore(c.Key, c.Value)) texts.push_back(FindingText(f));
    EXPECT_EQ(texts, c.Expected) << c.Key << " " << c.Value.Name;
  }
}

// While a daemon runs, each new finding is one trace line and one warning event; a
// finding that stays is not repeated, one that comes back is reported again.
TEST_F(SettingsCheck, ReviewReportsEachNewFindingOnce) {
  // The review reports to a recording event sink and a test log whose store it reads. The event
  // expected below for a warning finding carries the id 103 given here.
  test::RecordingEventSink sink;
  const auto log = test::OpenTestLog("DIST");
  TSettingsReview review({kDistributorProgram, "zevdist", "ZEVdist", 102, 103, "problem"});
  const std::string line =
      "Settings check: warning: Global\\Colour: no program reads it from Global";
  // Counts the trace lines equal to the exact finding line, and all events recorded, so any
  // repetition shows as a count above one.
  const auto reported = [&] {
    size_t lines = 0;
    for (const std::string& m : test::LogMessages(*log)) lines += m == line;
    return std::make_pair(lines, sink.Events().size());
  };
  review.Review(log->Store.get());
  EXPECT_EQ(reported(), std::make_pair(size_t{0}, size_t{0}));

  ASSERT_TRUE(log->Store->SetValue(kGlobalKey, T("Colour", "red")));
  // Two reviews in a row with the same finding still give one line and one event.
  review.Review(log->Store.get());
  review.Review(log->Store.get());
  EXPECT_EQ(reported(), std::make_pair(size_t{1}, size_t{1}));
  ASSERT_EQ(sink.Events().size(), 1u);
  EXPECT_EQ(sink.Events()[0].Type, EventType::Warning);
  EXPECT_EQ(sink.Events()[0].Id, 103u);
  EXPECT_EQ(sink.Events()[0].Text, line);

  // The review in between sees the finding gone. The line names no value, so "blue" gives the same
  // text as "red", and it is still reported a second time.
  ASSERT_TRUE(log->Store->DeleteValue(kGlobalKey, "Colour"));
  review.Review(log->Store.get());
  ASSERT_TRUE(log->Store->SetValue(kGlobalKey, T("Colour", "blue")));
  review.Review(log->Store.get());
  EXPECT_EQ(reported(), std::make_pair(size_t{2}, size_t{2}));
}

}  // namespace
}  // namespace zev
