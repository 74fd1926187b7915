/*
 * Tests for ReadAttendantConfig, which fills a TAttendantConfig from the attendant's key and a
 * TComServiceConfig from the communication service's key in a registry under a temporary home. The
 * fixture creates both keys and stores every required service value as the DWORD 1, so each test
 * starts from a readable state and then deletes, retypes or damages one value. The cases show that
 * an absent value takes its default, with MailAlertTo falling back to the global SmtpSystemFrom. A
 * missing key or required value, a wrong type or an unreadable row fails with an error that names
 * it and leaves the records as they were. ZEVSvc is not read once ZEVsa has failed.
 */
#include "zevsa/SaCONFIG.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "common/zevGlobalConfig.h"
#include "platform/HomeRegistry.h"
#include "support/DamagedStore.h"
#include "support/TempHome.h"

namespace zev {
namespace {

// The values of each key by kind, spelled as the operator writes them: a name the
// reader spells differently, or reads with another type, shows up below.
const char* const kRequiredInts = "smsPort1 smsPort2 ProviderId PagerPort1 PagerPort2";
// Stored as DWORDs like the integers; any non-zero value reads as true.
const char* const kRequiredBools = "smsUCP60 SendFrom";
// Service values read as REG_SZ strings; none of them is required.
const char* const kSvcTexts =
    "smsOriginator smsHost1 smsHost2 smsUCP60pw PagerHost1 PagerHost2 smsAltOrig txReDateTime "
    "txReMsgHeader txReMsgNumbers txReMsgFooter txReMsgSubjSt txReMsgSubjEnd txErrInvalidNbr "
    "txErrNotDeliverSt txErrNotDeliverEn txErrNoValidSmsNbr txErrMaxMsgSize txErrNoValidPgrNbr "
    "txErrFltBlacklist txErrFltMaxFrom txErrFltMaxTo SMSInitSptrn HttpApiHostPort HttpPassword "
    "HttpUsername HttpHostPort HttpGsmUrl HttpUcsUrl HttpBinUrl HttpAddCustomValues HttpSetFlash "
    "HttpSetConcatenate HttpSetUdh HttpBinSepChar HttpDeliveryMask PagerPrefix PagerInitSptrn "
    "ScmRestPassword smsMsgFmt1 smsMsgFmt2 smsMsgFmt3 smsMsgFmt4 smsMsgFmt5 FltCfgFile "
    "smsListenHost1 smsListenHost2 txReMsgDelivered txfDMErr txdbANAErr txdbOL1Err txdbOL2Err "
    "txdbNECErr txErrRpNFMerr smsExternalIpAdd CcCode MmsWebHostUrl MmsOriginator MmsLogin "
    "MmsPassword MmsProxyHost WEBuser WEBpw WebTargetNamespace Telnetuser Telnetpw";
// Integers and booleans alike are DWORD values.
const char* const kSvcDwords =
    "LoggingLevel DefaultShortId serviceID dbConMaxRetry IPConMaxRetry U6ConMaxRetry "
    "PgrConMaxRetry MaxToRecip TCPMaxRetry TCPMaxTimeOut TimerSpeed FilterReload MsgPFrom MsgPTo "
    "MsgPHourFrom MsgPHourTo smsListenPort1 smsListenPort2 defLim1 defLim2 defLimType1 "
    "defLimType2 defDestPrice LogMaskDestChars ModemFailoverTimeout ModemFailoverRestartService "
    "SmsDeliveryTimeoutDays DefMaxMultiMsg UtfSwitchRatio smsNotificationTypes SmsValidMin "
    "SmsProtocolType MaxDbMsgWait NotifyBufferOlderMin MmsProxyPort WebPort IntSmsDetect "
    "FormatCrLfToSpaces SendGraphic FilterEnable smsProcInbound UseDB UseTransactions "
    "UseAccFilter ProcessDbMessages ProcessMsgInActSvc UseAutoAcc CalcPriceFromDb "
    "SendMultiSmsOverLimits CheckRemIP LogText UseModemFailover ConAllwaysOn DefConcatSMS "
    "DefUnicodeSMS AutoDetectUnicode AllwaysMultiMsg smsUseGatewayDN smsUseIpNAdC UCP30KeepAlive "
    "UseMailRRforReply FormatFromFirstLine UseMoSessCntOrig IgnoreOutOfPoolNumbers "
    "AllwaysSendFromForSmsReply UseSmsValid MmsUseProxy MmsAutoFallBackSms BlacklistDoNotReply "
    "WebEnable WebUseDbMode WebUseDbAuth TelnetEnable TelnetEnableDefaultAccess";
// The attendant's string values, including the service unit names that default to the older fixed
// names.
const char* const kSaTexts =
    "MailAlertTo AlertFileName DistributorUnit CommunicationUnit ActionUnit ApiUnit "
    "ElasticsearchUnit";
// The attendant's DWORD values: eight flags, plus RemTraceFileAddDays, which defaults to 14.
const char* const kSaDwords =
    "SendMailAlert RemOldFilesOk RemOldFilesError RemOldFilesInvalid RemOldFilesSpam "
    "RemOldFilesArchive RemOldFilesAttach CheckLogs RemTraceFileAddDays";

// Splits a list on whitespace, so an empty list gives no names; EveryValueIsReadWithItsType relies
// on these counts.
std::vector<std::string> Names(const char* list) {
  std::istringstream in(list);
  std::vector<std::string> names;
  for (std::string n; in >> n;) names.push_back(n);
  return names;
}

class SaConfigTest : public ::testing::Test {
 protected:
  // ASSERT here ends the test before any body runs against a missing registry.
  void SetUp() override {
    FReg = OpenHomeRegistry();
    ASSERT_TRUE(FReg);
    // A known sender, so the tests can see MailAlertTo falling back to it.
    FGlobal.SmtpSystemFrom = "gateway@example.org";
    CreateKeys();
  }
  // Both keys, ZEVSvc with just its required values.
  void CreateKeys() {
    // MissingKeyFailsAndIsNotCreated calls this again while the keys exist, so CreateKey must also
    // succeed on an existing key.
    ASSERT_TRUE(FReg->CreateKey(kAttendantKey));
    ASSERT_TRUE(FReg->CreateKey(kComServiceKey));
    // Each required value is set to 1, which is why later tests expect smsPort1 == 1 and SendFrom
    // true.
    for (const char* list : {kRequiredInts, kRequiredBools})
      for (const auto& n : Names(list)) SetDword(kComServiceKey, n, 1);
  }
  void SetDword(const char* key, const std::string& name, uint32_t v) {
    // An ASSERT in a helper only leaves the helper; gtest still records the fatal failure against
    // the test.
    ASSERT_TRUE(FReg->SetValue(key, RegValue::Dword(name, v)));
  }
  void SetText(const char* key, const std::string& name, const std::string& v) {
    ASSERT_TRUE(FReg->SetValue(key, RegValue::String(name, v)));
  }
  // FGlobal is passed so the read can take the MailAlertTo default from SmtpSystemFrom.
  bool Read(std::string* error = nullptr) {
    return ReadAttendantConfig(FReg.get(), FGlobal, FSa, FSvc, error);
  }

  test::TempHome FHome;
  std::shared_ptr<Registry> FReg;
  TGlobalConfig FGlobal = *DefaultGlobalConfig();
  TAttendantConfig FSa;
  TComServiceConfig FSvc;
};

TEST_F(SaConfigTest, EmptyKeysGiveTheDefaults) {
  // Earlier contents that an absent value must replace.
  FSa.RemOldFilesOk = FSa.SendMailAlert = true;
  FSa.RemTraceFileAddDays = 3;
  FSa.AlertFileName = "old.cmd";
  FSvc.txReMsgHeader = "old header";
  FSvc.SmsProtocolType = 19;
  ASSERT_TRUE(Read());
  // An absent MailAlertTo takes SmtpSystemFrom, which SetUp set.
  EXPECT_EQ(FSa.MailAlertTo, "gateway@example.org");
  EXPECT_TRUE(FSa.RemOldFilesArchive);
  EXPECT_TRUE(FSa.RemOldFilesAttach);
  EXPECT_TRUE(FSa.CheckLogs);
  EXPECT_FALSE(FSa.SendMailAlert || FSa.RemOldFilesOk || FSa.RemOldFilesError ||
               FSa.RemOldFilesInvalid || FSa.RemOldFilesSpam);
  EXPECT_EQ(FSa.AlertFileName, "");
  // 14 replaces the earlier 3, so the default is written, not just initial.
  EXPECT_EQ(FSa.RemTraceFileAddDays, 14);
  // The services' names as they were before they could be set.
  EXPECT_EQ(FSa.DistributorUnit, "ZEVdist");
  EXPECT_EQ(FSa.CommunicationUnit, "ZEVsrv");
  EXPECT_EQ(FSa.ActionUnit, "ZEVas");
  EXPECT_EQ(FSa.ApiUnit, "");
  EXPECT_EQ(FSa.ElasticsearchUnit, "");
  EXPECT_EQ(FSvc.HttpApiHostPort, "127.0.0.1:8099");
  // The earlier 19 is reset to 0 by the read.
  EXPECT_EQ(FSvc.SmsProtocolType, 0);
  EXPECT_EQ(FSvc.txReMsgHeader, "");
  EXPECT_EQ(FSvc.smsPort1, 1);
  EXPECT_TRUE(FSvc.SendFrom);
}

TEST_F(SaConfigTest, StoredValuesReachTheirFields) {
  SetText(kAttendantKey, "MailAlertTo", "ops@example.org");
  // Any non-zero DWORD reads as true, not just 1.
  SetDword(kAttendantKey, "RemOldFilesSpam", 7);  // any non-zero is true
  SetDword(kAttendantKey, "RemOldFilesArchive", 0);
  SetText(kAttendantKey, "AlertFileName", "c:\\zevlink\\bin\\alert.cmd");
  SetDword(kAttendantKey, "RemTraceFileAddDays", 30);
  SetText(kAttendantKey, "DistributorUnit", "zevlink-dist.service");
  SetText(kAttendantKey, "ElasticsearchUnit", "elasticsearch");
  SetText(kComServiceKey, "HttpApiHostPort", "10.0.0.5:9000");
  SetDword(kComServiceKey, "SmsProtocolType", 19);
  SetDword(kComServiceKey, "PagerPort2", 4711);
  // Stored 0 overrides the 1 that CreateKeys wrote, so the bool must read false.
  SetDword(kComServiceKey, "smsUCP60", 0);
  SetText(kComServiceKey, "txReMsgHeader", "Reply:");
  ASSERT_TRUE(Read());
  EXPECT_EQ(FSa.MailAlertTo, "ops@example.org");
  EXPECT_TRUE(FSa.RemOldFilesSpam);
  EXPECT_FALSE(FSa.RemOldFilesArchive);
  EXPECT_EQ(FSa.AlertFileName, "c:\\zevlink\\bin\\alert.cmd");
  EXPECT_EQ(FSa.RemTraceFileAddDays, 30);
  EXPECT_EQ(FSa.DistributorUnit, "zevlink-dist.service");
  EXPECT_EQ(FSa.ElasticsearchUnit, "elasticsearch");
  EXPECT_EQ(FSvc.HttpApiHostPort, "10.0.0.5:9000");
  EXPECT_EQ(FSvc.SmsProtocolType, 19);
  EXPECT_EQ(FSvc.PagerPort2, 4711);
  EXPECT_FALSE(FSvc.smsUCP60);
  EXPECT_EQ(FSvc.txReMsgHeader, "Reply:");
}

TEST_F(SaConfigTest, MissingKeyFailsAndIsNotCreated) {
  const struct {
    const char* Missing;
    const char* Error;
    // True when ZEVsa is present and was read with its defaults before ZEVSvc was found missing.
    bool AttendantRead;
  } cases[] = {
      {kAttendantKey, "key HKLM\\SOFTWARE\\ZU-Dudazida\\ZEVsa does not exist", false},
      {kComServiceKey, "key HKLM\\SOFTWARE\\ZU-Dudazida\\ZEVSvc does not exist", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Missing);
    // Restores the key deleted by the previous case, along with its required values.
    CreateKeys();
    // A non-default value that must not reach FSvc, because that key is either gone or never read.
    SetDword(kComServiceKey, "SmsProtocolType", 19);
    ASSERT_TRUE(FReg->DeleteKey(c.Missing));
    // Value-initialised records make any write by the read show: for example RemTraceFileAddDays
    // is 0 unless the defaults were applied (14).
    FSa = {};
    FSa.MailAlertTo = "earlier@example.org";
    FSvc = {};
    std::string error;
    EXPECT_FALSE(Read(&error));
    EXPECT_EQ(error, c.Error);
    // Reading must not create a missing key as a side effect.
    EXPECT_FALSE(FReg->KeyExists(c.Missing));
    // ZEVSvc is not read after ZEVsa failed, and a missing key changes nothing.
    EXPECT_EQ(FSa.MailAlertTo, c.AttendantRead ? "gateway@example.org" : "earlier@example.org");
    EXPECT_EQ(FSa.RemTraceFileAddDays, c.AttendantRead ? 14 : 0);
    EXPECT_EQ(FSvc.SmsProtocolType, 0);
    EXPECT_EQ(FSvc.HttpApiHostPort, "");
  }
  std::string error;
  // A null registry gets the same error as a missing ZEVsa key.
  EXPECT_FALSE(ReadAttendantConfig(nullptr, FGlobal, FSa, FSvc, &error));
  EXPECT_EQ(error, "key HKLM\\SOFTWARE\\ZU-Dudazida\\ZEVsa does not exist");
}

TEST_F(SaConfigTest, MissingRequiredValueFailsNamingIt) {
  for (const char* list : {kRequiredInts, kRequiredBools}) {
    for (const auto& name : Names(list)) {
      SCOPED_TRACE(name);
      // Only this one value is absent; the value restored at the end of the step before keeps the
      // others present.
      ASSERT_TRUE(FReg->DeleteValue(kComServiceKey, name));
      std::string error;
      EXPECT_FALSE(Read(&error));
      EXPECT_EQ(error, name + " in HKLM\\SOFTWARE\\ZU-Dudazida\\ZEVSvc does not exist");
      SetDword(kComServiceKey, name, 1);
    }
  }
  // Every value was put back, so the key reads again.
  ASSERT_TRUE(Read());
}

// A required value the store cannot read is not reported missing ("smsPort1 ...
// does not exist" sent the operator looking for a value that was there): the error
// names the store's fault, for the attendant's key as for the service's, and the
// records stay as they were.
TEST_F(SaConfigTest, AValueTheStoreCannotReadIsNamedAsSuch) {
  // MailAlertTo is first loaded by a good read, so keeping it after a failed read can be told
  // apart from a default.
  SetText(kAttendantKey, "MailAlertTo", "ops@example.org");
  ASSERT_TRUE(Read());
  // A sentinel that a completed read would overwrite with 1.
  FSvc.smsPort2 = 7;
  const struct {
    const char* Key;
    const char* Value;
  } rows[] = {{kComServiceKey, "smsPort1"}, {kAttendantKey, "MailAlertTo"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Value);
    const std::string path = FReg->Path();
    // The store is closed before its file is copied and damaged, then opened again on the damaged
    // file.
    FReg.reset();
    // A copy of the undamaged store, renamed back after the row so the next row starts clean.
    std::filesystem::copy_file(path, FHome / "good.db");
    test::DamageStore(path, test::StoreDamage::ValueRowUnreadable, row.Key, row.Value);
    FReg = OpenHomeRegistry();
    std::string error;
    EXPECT_FALSE(Read(&error));
    // The message carries the store's path and the store's own error text, not "does not exist".
    EXPECT_EQ(error, std::string(row.Value) + " in HKLM\\" + row.Key +
                         " cannot be read from the settings store " + path +
                         ": database disk image is malformed");
    EXPECT_EQ(FSa.MailAlertTo, "ops@example.org");
    EXPECT_EQ(FSvc.smsPort2, 7);
    FReg.reset();
    std::filesystem::rename(FHome / "good.db", path);
    FReg = OpenHomeRegistry();
  }
}

// A failed read keeps the whole record, wherever the failing value stands: also
// HttpApiHostPort, read after the first four required values, and SmsProtocolType,
// read after all of them, keep their earlier contents.
TEST_F(SaConfigTest, FailedReadKeepsTheWholeRecord) {
  SetText(kComServiceKey, "HttpApiHostPort", "10.0.0.5:9000");
  SetDword(kComServiceKey, "SmsProtocolType", 19);
  // Required values that are read before HttpApiHostPort and SmsProtocolType.
  for (const char* missing : {"smsPort1", "ProviderId", "PagerPort1", "SendFrom"}) {
    SCOPED_TRACE(missing);
    // Sentinels that differ from both the stored values and the defaults.
    FSvc.HttpApiHostPort = "earlier";
    FSvc.SmsProtocolType = 5;
    FSvc.smsPort2 = 7;
    ASSERT_TRUE(FReg->DeleteValue(kComServiceKey, missing));
    EXPECT_FALSE(Read());
    EXPECT_EQ(FSvc.HttpApiHostPort, "earlier");
    EXPECT_EQ(FSvc.SmsProtocolType, 5);
    EXPECT_EQ(FSvc.smsPort2, 7);
    // Restores the value so only the next name in the loop is missing.
    SetDword(kComServiceKey, missing, 1);
  }
  ASSERT_TRUE(Read());
  EXPECT_EQ(FSvc.HttpApiHostPort, "10.0.0.5:9000");
  EXPECT_EQ(FSvc.SmsProtocolType, 19);
  // 1 from CreateKeys replaces the sentinel 7 once the read succeeds.
  EXPECT_EQ(FSvc.smsPort2, 1);
}

// Every value of both keys is read with its type: a full key reads, and each value
// stored with the other type fails the read with a message naming it.
TEST_F(SaConfigTest, EveryValueIsReadWithItsType) {
  const struct {
    const char* Key;
    const char* Names;
    bool Text;
  } kinds[] = {
      {kAttendantKey, kSaTexts, true},        {kAttendantKey, kSaDwords, false},
      {kComServiceKey, kRequiredInts, false}, {kComServiceKey, kRequiredBools, false},
      {kComServiceKey, kSvcTexts, true},      {kComServiceKey, kSvcDwords, false},
  };
  // Text values get "x" and DWORDs get 1, both valid for their kind.
  auto store = [&](const char* key, const std::string& name, bool text) {
    if (text)
      SetText(key, name, "x");
    else
      SetDword(key, name, 1);
  };
  size_t count = 0;
  for (const auto& k : kinds) {
    for (const auto& name : Names(k.Names)) {
      store(k.Key, name, k.Text);
      ++count;
    }
  }
  // 16 attendant values (7 strings, 9 DWORDs) and 147 service values; a name added to a list
  // without a reader shows here.
  EXPECT_EQ(count, 16u + 147u);
  // With every value stored with its proper type, the read must pass.
  ASSERT_TRUE(Read());

  for (const auto& k : kinds) {
    for (const auto& name : Names(k.Names)) {
      SCOPED_TRACE(name);
      // Stores the one value with the opposite type so the read fails on it alone.
      store(k.Key, name, !k.Text);
      std::string error;
      EXPECT_FALSE(Read(&error));
      // rfind with position 0 tests only the prefix; the rest gives both type names, as in the
      // next test.
      EXPECT_EQ(error.rfind(name + " in HKLM\\" + k.Key + " is a REG_", 0), 0u) << error;
      // Puts the right type back before the next name.
      store(k.Key, name, k.Text);
    }
  }
}

TEST_F(SaConfigTest, WrongTypeInTheAttendantKeyKeepsItsWholeRecord) {
  SetDword(kAttendantKey, "RemOldFilesOk", 1);
  SetText(kAttendantKey, "RemOldFilesArchive", "yes");
  SetDword(kAttendantKey, "RemTraceFileAddDays", 30);
  SetDword(kComServiceKey, "SmsProtocolType", 19);
  FSa.MailAlertTo = "earlier@example.org";
  FSa.RemTraceFileAddDays = 9;
  std::string error;
  EXPECT_FALSE(Read(&error));
  // The message gives both the stored type and the expected one.
  EXPECT_EQ(error,
            "RemOldFilesArchive in HKLM\\SOFTWARE\\ZU-Dudazida\\ZEVsa is a REG_SZ, expected "
            "REG_DWORD");
  EXPECT_FALSE(FSa.RemOldFilesOk);                    // before the failing value: kept
  EXPECT_EQ(FSa.MailAlertTo, "earlier@example.org");  // absent, yet not defaulted
  EXPECT_EQ(FSa.RemTraceFileAddDays, 9);              // after: kept
  // FSvc is still default-constructed, which shows ZEVSvc was not read.
  EXPECT_EQ(FSvc.SmsProtocolType, 0);                 // ZEVSvc not read
}

// An operator's change or removal of MailAlertTo, and a new SmtpSystemFrom, take
// effect at the next read.
TEST_F(SaConfigTest, MailAlertToFollowsEachRead) {
  // The steps run in order on one registry, each starting from the state the one before left.
  const struct {
    const char* Step;
    const char* Stored;  // nullptr: the value is removed
    const char* SystemFrom;
    const char* Expected;
  } steps[] = {
      {"set", "ops@example.org", "gateway@example.org", "ops@example.org"},
      {"changed", "night@example.org", "gateway@example.org", "night@example.org"},
      {"removed", nullptr, "gateway@example.org", "gateway@example.org"},
      {"global sender changed", nullptr, "zev@example.net", "zev@example.net"},
      {"set empty", "", "zev@example.net", ""},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.Step);
    // nullptr removes the value, so the default applies.
    if (s.Stored)
      SetText(kAttendantKey, "MailAlertTo", s.Stored);
    else
      FReg->DeleteValue(kAttendantKey, "MailAlertTo");  // may already be gone
    FGlobal.SmtpSystemFrom = s.SystemFrom;
    ASSERT_TRUE(Read());
    // An absent value follows SmtpSystemFrom as it is at this read; a stored empty string stays
    // empty and takes no default.
    EXPECT_EQ(FSa.MailAlertTo, s.Expected);
  }
}

}  // namespace
}  // namespace zev
