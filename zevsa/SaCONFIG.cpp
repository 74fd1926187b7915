/*
 * Reads the attendant's key and the communication service's key from the registry by walking one
 * field table per record. Each table is built once, lists its values in reading order, and is also
 * what the facts functions describe. Both readers first check that the key exists and stop with
 * false and an error text when it does not, so a missing key is never created here. The attendant
 * reader then walks its table and fills MailAlertTo from the global configuration when that value
 * is absent. ReadAttendantConfig chains the two readers, attendant first.
 */
#include "zevsa/SaCONFIG.h"

#include <vector>

#include "common/ConfigTable.h"
#include "common/zevGlobalConfig.h"
#include "platform/Registry.h"

namespace zev {
namespace {

// In reading order.
const std::vector<ConfigField<TAttendantConfig>>& AttendantFields() {
  using C = TAttendantConfig;
  // A function-local static, so the table is built on first use and shared by every later read and
  // description. The third argument of each field is the value taken when the registry value is
  // absent. That is why RemOldFilesArchive, RemOldFilesAttach and CheckLogs read as true and
  // RemTraceFileAddDays as 14, although the struct starts them at false and 0.
  static const std::vector<ConfigField<C>> table = {
      // The real default comes from the global record; see ReadAttendantKey.
      TextField("MailAlertTo", &C::MailAlertTo, ""),
      BoolField("SendMailAlert", &C::SendMailAlert, false),
      BoolField("RemOldFilesOk", &C::RemOldFilesOk, false),
      BoolField("RemOldFilesError", &C::RemOldFilesError, false),
      BoolField("RemOldFilesInvalid", &C::RemOldFilesInvalid, false),
      BoolField("RemOldFilesSpam", &C::RemOldFilesSpam, false),
      BoolField("RemOldFilesArchive", &C::RemOldFilesArchive, true),
      BoolField("RemOldFilesAttach", &C::RemOldFilesAttach, true),
      TextField("AlertFileName", &C::AlertFileName, ""),
      BoolField("CheckLogs", &C::CheckLogs, true),
      IntField("RemTraceFileAddDays", &C::RemTraceFileAddDays, 14),
      TextField("DistributorUnit", &C::DistributorUnit, "ZEVdist"),
      TextField("CommunicationUnit", &C::CommunicationUnit, "ZEVsrv"),
      TextField("ActionUnit", &C::ActionUnit, "ZEVas"),
      TextField("ApiUnit", &C::ApiUnit, ""),
      TextField("ElasticsearchUnit", &C::ElasticsearchUnit, ""),
  };
  // Returned by reference to the static, so every caller walks the same fields in the same order.
  return table;
}

// In reading order, which decides what a failed read leaves behind: the required
// values first (HttpApiHostPort after the first four of them), SmsProtocolType
// after all of them. Only HttpApiHostPort and SmsProtocolType have a default that
// matters to the attendant; the other defaults belong to the communication
// service, and 0, false or empty text stand in for them here.
const std::vector<ConfigField<TComServiceConfig>>& ComServiceFields() {
  using C = TComServiceConfig;
  // Built once, like the attendant table. RequiredIntField and RequiredBoolField carry no fallback
  // value, so their absence fails the read. Every TextField, IntField and BoolField here supplies
  // one, and apart from HttpApiHostPort those fallbacks are empty text, 0 or false.
  static const std::vector<ConfigField<C>> table = {
      // Required, with the probe address in their midst.
      RequiredIntField("smsPort1", &C::smsPort1),
      RequiredIntField("smsPort2", &C::smsPort2),
      RequiredBoolField("smsUCP60", &C::smsUCP60),
      RequiredIntField("ProviderId", &C::ProviderId),
      TextField("HttpApiHostPort", &C::HttpApiHostPort, "127.0.0.1:8099"),
      RequiredIntField("PagerPort1", &C::PagerPort1),
      RequiredIntField("PagerPort2", &C::PagerPort2),
      RequiredBoolField("SendFrom", &C::SendFrom),
      // Texts without a default: absent is empty text.
      TextField("smsOriginator", &C::smsOriginator, ""),
      TextField("smsHost1", &C::smsHost1, ""),
      TextField("smsHost2", &C::smsHost2, ""),
      TextField("smsUCP60pw", &C::smsUCP60pw, ""),
      TextField("PagerHost1", &C::PagerHost1, ""),
      TextField("PagerHost2", &C::PagerHost2, ""),
      TextField("smsAltOrig", &C::smsAltOrig, ""),
      TextField("txReDateTime", &C::txReDateTime, ""),
      TextField("txReMsgHeader", &C::txReMsgHeader, ""),
      TextField("txReMsgNumbers", &C::txReMsgNumbers, ""),
      TextField("txReMsgFooter", &C::txReMsgFooter, ""),
      TextField("txReMsgSubjSt", &C::txReMsgSubjSt, ""),
      TextField("txReMsgSubjEnd", &C::txReMsgSubjEnd, ""),
      TextField("txErrInvalidNbr", &C::txErrInvalidNbr, ""),
      TextField("txErrNotDeliverSt", &C::txErrNotDeliverSt, ""),
      TextField("txErrNotDeliverEn", &C::txErrNotDeliverEn, ""),
      TextField("txErrNoValidSmsNbr", &C::txErrNoValidSmsNbr, ""),
      TextField("txErrMaxMsgSize", &C::txErrMaxMsgSize, ""),
      TextField("txErrNoValidPgrNbr", &C::txErrNoValidPgrNbr, ""),
      TextField("txErrFltBlacklist", &C::txErrFltBlacklist, ""),
      TextField("txErrFltMaxFrom", &C::txErrFltMaxFrom, ""),
      TextField("txErrFltMaxTo", &C::txErrFltMaxTo, ""),
      // Values with a default (the communication service's; 0, false or empty here).
      TextField("SMSInitSptrn", &C::SMSInitSptrn, ""),
      TextField("HttpPassword", &C::HttpPassword, ""),
      TextField("HttpUsername", &C::HttpUsername, ""),
      TextField("HttpHostPort", &C::HttpHostPort, ""),
      TextField("HttpGsmUrl", &C::HttpGsmUrl, ""),
      TextField("HttpUcsUrl", &C::HttpUcsUrl, ""),
      TextField("HttpBinUrl", &C::HttpBinUrl, ""),
      TextField("HttpAddCustomValues", &C::HttpAddCustomValues, ""),
      TextField("HttpSetFlash", &C::HttpSetFlash, ""),
      TextField("HttpSetConcatenate", &C::HttpSetConcatenate, ""),
      TextField("HttpSetUdh", &C::HttpSetUdh, ""),
      TextField("HttpBinSepChar", &C::HttpBinSepChar, ""),
      TextField("HttpDeliveryMask", &C::HttpDeliveryMask, ""),
      TextField("PagerPrefix", &C::PagerPrefix, ""),
      TextField("PagerInitSptrn", &C::PagerInitSptrn, ""),
      TextField("ScmRestPassword", &C::ScmRestPassword, ""),
      TextField("smsMsgFmt1", &C::smsMsgFmt1, ""),
      TextField("smsMsgFmt2", &C::smsMsgFmt2, ""),
      TextField("smsMsgFmt3", &C::smsMsgFmt3, ""),
      TextField("smsMsgFmt4", &C::smsMsgFmt4, ""),
      TextField("smsMsgFmt5", &C::smsMsgFmt5, ""),
      TextField("FltCfgFile", &C::FltCfgFile, ""),
      TextField("smsListenHost1", &C::smsListenHost1, ""),
      TextField("smsListenHost2", &C::smsListenHost2, ""),
      TextField("txReMsgDelivered", &C::txReMsgDelivered, ""),
      TextField("txfDMErr", &C::txfDMErr, ""),
      TextField("txdbANAErr", &C::txdbANAErr, ""),
      TextField("txdbOL1Err", &C::txdbOL1Err, ""),
      TextField("txdbOL2Err", &C::txdbOL2Err, ""),
      TextField("txdbNECErr", &C::txdbNECErr, ""),
      TextField("txErrRpNFMerr", &C::txErrRpNFMerr, ""),
      TextField("smsExternalIpAdd", &C::smsExternalIpAdd, ""),
      TextField("CcCode", &C::CcCode, ""),
      TextField("MmsWebHostUrl", &C::MmsWebHostUrl, ""),
      TextField("MmsOriginator", &C::MmsOriginator, ""),
      TextField("MmsLogin", &C::MmsLogin, ""),
      TextField("MmsPassword", &C::MmsPassword, ""),
      TextField("MmsProxyHost", &C::MmsProxyHost, ""),
      TextField("WEBuser", &C::WEBuser, ""),
      TextField("WEBpw", &C::WEBpw, ""),
      TextField("WebTargetNamespace", &C::WebTargetNamespace, ""),
      TextField("Telnetuser", &C::Telnetuser, ""),
      TextField("Telnetpw", &C::Telnetpw, ""),
      IntField("LoggingLevel", &C::LoggingLevel, 0),
      IntField("DefaultShortId", &C::DefaultShortId, 0),
      IntField("serviceID", &C::serviceID, 0),
      IntField("dbConMaxRetry", &C::dbConMaxRetry, 0),
      IntField("IPConMaxRetry", &C::IPConMaxRetry, 0),
      IntField("U6ConMaxRetry", &C::U6ConMaxRetry, 0),
      IntField("PgrConMaxRetry", &C::PgrConMaxRetry, 0),
      IntField("MaxToRecip", &C::MaxToRecip, 0),
      IntField("TCPMaxRetry", &C::TCPMaxRetry, 0),
      IntField("TCPMaxTimeOut", &C::TCPMaxTimeOut, 0),
      IntField("TimerSpeed", &C::TimerSpeed, 0),
      IntField("FilterReload", &C::FilterReload, 0),
      IntField("MsgPFrom", &C::MsgPFrom, 0),
      IntField("MsgPTo", &C::MsgPTo, 0),
      IntField("MsgPHourFrom", &C::MsgPHourFrom, 0),
      IntField("MsgPHourTo", &C::MsgPHourTo, 0),
      IntField("smsListenPort1", &C::smsListenPort1, 0),
      IntField("smsListenPort2", &C::smsListenPort2, 0),
      IntField("defLim1", &C::defLim1, 0),
      IntField("defLim2", &C::defLim2, 0),
      IntField("defLimType1", &C::defLimType1, 0),
      IntField("defLimType2", &C::defLimType2, 0),
      IntField("defDestPrice", &C::defDestPrice, 0),
      IntField("LogMaskDestChars", &C::LogMaskDestChars, 0),
      IntField("ModemFailoverTimeout", &C::ModemFailoverTimeout, 0),
      IntField("ModemFailoverRestartService", &C::ModemFailoverRestartService, 0),
      IntField("SmsDeliveryTimeoutDays", &C::SmsDeliveryTimeoutDays, 0),
      IntField("DefMaxMultiMsg", &C::DefMaxMultiMsg, 0),
      IntField("UtfSwitchRatio", &C::UtfSwitchRatio, 0),
      IntField("smsNotificationTypes", &C::smsNotificationTypes, 0),
      IntField("SmsValidMin", &C::SmsValidMin, 0),
      IntField("SmsProtocolType", &C::SmsProtocolType, 0),
      IntField("MaxDbMsgWait", &C::MaxDbMsgWait, 0),
      IntField("NotifyBufferOlderMin", &C::NotifyBufferOlderMin, 0),
      IntField("MmsProxyPort", &C::MmsProxyPort, 0),
      IntField("WebPort", &C::WebPort, 0),
      BoolField("IntSmsDetect", &C::IntSmsDetect, false),
      BoolField("FormatCrLfToSpaces", &C::FormatCrLfToSpaces, false),
      BoolField("SendGraphic", &C::SendGraphic, false),
      BoolField("FilterEnable", &C::FilterEnable, false),
      BoolField("smsProcInbound", &C::smsProcInbound, false),
      BoolField("UseDB", &C::UseDB, false),
      BoolField("UseTransactions", &C::UseTransactions, false),
      BoolField("UseAccFilter", &C::UseAccFilter, false),
      BoolField("ProcessDbMessages", &C::ProcessDbMessages, false),
      BoolField("ProcessMsgInActSvc", &C::ProcessMsgInActSvc, false),
      BoolField("UseAutoAcc", &C::UseAutoAcc, false),
      BoolField("CalcPriceFromDb", &C::CalcPriceFromDb, false),
      BoolField("SendMultiSmsOverLimits", &C::SendMultiSmsOverLimits, false),
      BoolField("CheckRemIP", &C::CheckRemIP, false),
      BoolField("LogText", &C::LogText, false),
      BoolField("UseModemFailover", &C::UseModemFailover, false),
      BoolField("ConAllwaysOn", &C::ConAllwaysOn, false),
      BoolField("DefConcatSMS", &C::DefConcatSMS, false),
      BoolField("DefUnicodeSMS", &C::DefUnicodeSMS, false),
      BoolField("AutoDetectUnicode", &C::AutoDetectUnicode, false),
      BoolField("AllwaysMultiMsg", &C::AllwaysMultiMsg, false),
      BoolField("smsUseGatewayDN", &C::smsUseGatewayDN, false),
      BoolField("smsUseIpNAdC", &C::smsUseIpNAdC, false),
      BoolField("UCP30KeepAlive", &C::UCP30KeepAlive, false),
      BoolField("UseMailRRforReply", &C::UseMailRRforReply, false),
      BoolField("FormatFromFirstLine", &C::FormatFromFirstLine, false),
      BoolField("UseMoSessCntOrig", &C::UseMoSessCntOrig, false),
      BoolField("IgnoreOutOfPoolNumbers", &C::IgnoreOutOfPoolNumbers, false),
      BoolField("AllwaysSendFromForSmsReply", &C::AllwaysSendFromForSmsReply, false),
      BoolField("UseSmsValid", &C::UseSmsValid, false),
      BoolField("MmsUseProxy", &C::MmsUseProxy, false),
      BoolField("MmsAutoFallBackSms", &C::MmsAutoFallBackSms, false),
      BoolField("BlacklistDoNotReply", &C::BlacklistDoNotReply, false),
      BoolField("WebEnable", &C::WebEnable, false),
      BoolField("WebUseDbMode", &C::WebUseDbMode, false),
      BoolField("WebUseDbAuth", &C::WebUseDbAuth, false),
      BoolField("TelnetEnable", &C::TelnetEnable, false),
      BoolField("TelnetEnableDefaultAccess", &C::TelnetEnableDefaultAccess, false),
  };
  // The same static table serves both ReadComServiceKey and ComServiceConfigFacts.
  return table;
}

// Worded like the registry's message for a missing value. A key the store cannot
// read counts as missing, with the store's reason.
bool KeyMissing(Registry* reg, const char* key, std::string* error) {
  // Returns false only when reg is non-null and the key exists. A null reg, an absent key or a
  // RegistryError from the lookup all count as missing and return true. The error text is written
  // only when error is non-null, so a caller passing nullptr gets just the bool. Exception types
  // other than RegistryError are not caught here and leave the function.
  try {
    if (reg && reg->KeyExists(key)) return false;
    if (error) *error = std::string("key HKLM\\") + key + " does not exist";
  } catch (const RegistryError& e) {
    if (error) *error = e.what();
  }
  return true;
}

}  // namespace

// Returns false with error set by KeyMissing before any value is read, so an absent key leaves
// record untouched; otherwise the result and the error come from ReadWholeRecord.
bool ReadAttendantKey(Registry* reg, const TGlobalConfig& global, TAttendantConfig& record,
                      std::string* error) {
  // Not created when missing, unlike the global key: the attendant must not run on
  // settings nobody has set up.
  if (KeyMissing(reg, kAttendantKey, error)) return false;
  return ReadWholeRecord(
      record,
      [&](TAttendantConfig& next) {
        // Reaching this line means KeyMissing found the key through reg, so reg is non-null for
        // both calls. The table walk runs first, leaving MailAlertTo at its table fallback, empty
        // text, when the value is absent.
        WalkConfigTable<TAttendantConfig>(reg, kAttendantKey, AttendantFields(), next);
        // Only an absent value takes the global sender; a MailAlertTo that is present but empty
        // stays empty. Example: with no MailAlertTo under ZEVsa and SmtpSystemFrom holding a
        // sender address, next.MailAlertTo becomes that address. This depends on global having
        // been read before this call.
        if (!reg->ValueExists(kAttendantKey, "MailAlertTo"))
          next.MailAlertTo = global.SmtpSystemFrom;
      },
      error);
}

bool ReadComServiceKey(Registry* reg, TComServiceConfig& record, std::string* error) {
  // Same existence check as for the attendant key, so a missing ZEVSvc fails before any value is
  // read; no value here falls back to the global record.
  if (KeyMissing(reg, kComServiceKey, error)) return false;
  // Unlike the attendant read, record goes straight to ReadConfigTable with no extra step, because
  // no field here needs a value from another record.
  return ReadConfigTable<TComServiceConfig>(reg, kComServiceKey, ComServiceFields(), record, error);
}

// Describes the very table ReadAttendantKey walks, so a field added to AttendantFields shows up in
// both. The fallback from the global record is applied in ReadAttendantKey and not in the table,
// so the table itself holds only empty text for MailAlertTo.
std::vector<TConfigFieldFacts> AttendantConfigFacts() {
  return DescribeConfigTable<TAttendantConfig>(AttendantFields());
}

// Built from the same table that ReadComServiceKey walks, so required values and fallbacks are
// described from the same entries they are read by.
std::vector<TConfigFieldFacts> ComServiceConfigFacts() {
  return DescribeConfigTable<TComServiceConfig>(ComServiceFields());
}

bool ReadAttendantConfig(Registry* reg, const TGlobalConfig& global, TAttendantConfig& attendant,
                         TComServiceConfig& comService, std::string* error) {
  // The && short-circuits, so ZEVSvc is read only after ZEVsa succeeded; when ZEVsa fails,
  // comService is not touched and error describes the attendant key. Example: ZEVsa is readable
  // but ZEVSvc lacks smsPort1. Then attendant is filled, the result is false, and error comes from
  // the ZEVSvc read.
  return ReadAttendantKey(reg, global, attendant, error) &&
         ReadComServiceKey(reg, comService, error);
}

}  // namespace zev
