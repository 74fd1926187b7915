// SaCONFIG: the attendant's own settings (key ZEVsa) and the communication
// service's settings (key ZEVSvc), read with the same table walk as the global
// configuration (common/ConfigTable.h). The attendant owns both records.
//
// Threads: the service thread only.
// Failure: the readers return false (with *error naming the key or the value)
// when a key is missing, a required value is missing, a value has an unfitting
// type or the store cannot read the key or a value (then naming the store too). Each key is read
// whole or not at all: a failed read leaves its record as it was. A missing key is not created.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zev {

class Registry;
struct TGlobalConfig;

inline constexpr const char* kAttendantKey = "SOFTWARE\\ZU-Dudazida\\ZEVsa";
inline constexpr const char* kComServiceKey = "SOFTWARE\\ZU-Dudazida\\ZEVSvc";

// Key ZEVsa, fields in reading order, named like their registry values.
struct TAttendantConfig {
  std::string MailAlertTo;     // default: SmtpSystemFrom of the global configuration
  bool SendMailAlert = false;  // carried; nothing depends on it
  bool RemOldFilesOk = false;
  bool RemOldFilesError = false;
  bool RemOldFilesInvalid = false;
  bool RemOldFilesSpam = false;
  bool RemOldFilesArchive = false;  // default true: ArchivePath and SmtpBadMailPath
  bool RemOldFilesAttach = false;   // default true
  std::string AlertFileName;        // command line started with every alert
  bool CheckLogs = false;           // default true
  int32_t RemTraceFileAddDays = 0;  // default 14
  // The supervised services as their service manager knows them: the systemd unit
  // (a name without a suffix in lower case with ".service") or the supervisord
  // program (as written). Log lines and alerts name the services as ever.
  std::string DistributorUnit;    // default "ZEVdist"
  std::string CommunicationUnit;  // default "ZEVsrv"
  std::string ActionUnit;         // default "ZEVas"
  std::string ApiUnit;            // default "": the global SvcApiName
  // Default "": the first of elasticsearch-service-x86, elasticsearch-service-x64
  // and elasticsearch that starts with the machine.
  std::string ElasticsearchUnit;
};

// Key ZEVSvc, owned by the communication service. The attendant uses
// HttpApiHostPort and SmsProtocolType; the other values are read and held so that
// a missing required value or a wrong type fails the read, as it fails that
// service. Their defaults belong to that service, so here an absent value reads
// as 0, false or empty text. Fields named like their registry values; the table
// in SaCONFIG.cpp gives the reading order. The texts ending in "pw"/"Password"
// are secrets: never logged or shown.
struct TComServiceConfig {
  std::string HttpApiHostPort;  // default "127.0.0.1:8099"
  int32_t SmsProtocolType = 0;  // the HTTP interface is probed only when 19
  // Required: a missing value fails the read.
  int32_t smsPort1 = 0, smsPort2 = 0, ProviderId = 0, PagerPort1 = 0, PagerPort2 = 0;
  bool smsUCP60 = false, SendFrom = false;
  // Texts without a default: absent reads as empty text.
  std::string smsOriginator, smsHost1, smsHost2, smsUCP60pw, PagerHost1, PagerHost2, smsAltOrig,
      txReDateTime, txReMsgHeader, txReMsgNumbers, txReMsgFooter, txReMsgSubjSt, txReMsgSubjEnd,
      txErrInvalidNbr, txErrNotDeliverSt, txErrNotDeliverEn, txErrNoValidSmsNbr, txErrMaxMsgSize,
      txErrNoValidPgrNbr, txErrFltBlacklist, txErrFltMaxFrom, txErrFltMaxTo;
  // Texts, integers and booleans with a default.
  std::string SMSInitSptrn, HttpPassword, HttpUsername, HttpHostPort, HttpGsmUrl, HttpUcsUrl,
      HttpBinUrl, HttpAddCustomValues, HttpSetFlash, HttpSetConcatenate, HttpSetUdh, HttpBinSepChar,
      HttpDeliveryMask, PagerPrefix, PagerInitSptrn, ScmRestPassword, smsMsgFmt1, smsMsgFmt2,
      smsMsgFmt3, smsMsgFmt4, smsMsgFmt5, FltCfgFile, smsListenHost1, smsListenHost2,
      txReMsgDelivered, txfDMErr, txdbANAErr, txdbOL1Err, txdbOL2Err, txdbNECErr, txErrRpNFMerr,
      smsExternalIpAdd, CcCode, MmsWebHostUrl, MmsOriginator, MmsLogin, MmsPassword, MmsProxyHost,
      WEBuser, WEBpw, WebTargetNamespace, Telnetuser, Telnetpw;
  int32_t LoggingLevel = 0, DefaultShortId = 0, serviceID = 0, dbConMaxRetry = 0, IPConMaxRetry = 0,
          U6ConMaxRetry = 0, PgrConMaxRetry = 0, MaxToRecip = 0, TCPMaxRetry = 0, TCPMaxTimeOut = 0,
          TimerSpeed = 0, FilterReload = 0, MsgPFrom = 0, MsgPTo = 0, MsgPHourFrom = 0,
          MsgPHourTo = 0, smsListenPort1 = 0, smsListenPort2 = 0, defLim1 = 0, defLim2 = 0,
          defLimType1 = 0, defLimType2 = 0, defDestPrice = 0, LogMaskDestChars = 0,
          ModemFailoverTimeout = 0, ModemFailoverRestartService = 0, SmsDeliveryTimeoutDays = 0,
          DefMaxMultiMsg = 0, UtfSwitchRatio = 0, smsNotificationTypes = 0, SmsValidMin = 0,
          MaxDbMsgWait = 0, NotifyBufferOlderMin = 0, MmsProxyPort = 0, WebPort = 0;
  bool IntSmsDetect = false, FormatCrLfToSpaces = false, SendGraphic = false, FilterEnable = false,
       smsProcInbound = false, UseDB = false, UseTransactions = false, UseAccFilter = false,
       ProcessDbMessages = false, ProcessMsgInActSvc = false, UseAutoAcc = false,
       CalcPriceFromDb = false, SendMultiSmsOverLimits = false, CheckRemIP = false, LogText = false,
       UseModemFailover = false, ConAllwaysOn = false, DefConcatSMS = false, DefUnicodeSMS = false,
       AutoDetectUnicode = false, AllwaysMultiMsg = false, smsUseGatewayDN = false,
       smsUseIpNAdC = false, UCP30KeepAlive = false, UseMailRRforReply = false,
       FormatFromFirstLine = false, UseMoSessCntOrig = false, IgnoreOutOfPoolNumbers = false,
       AllwaysSendFromForSmsReply = false, UseSmsValid = false, MmsUseProxy = false,
       MmsAutoFallBackSms = false, BlacklistDoNotReply = false, WebEnable = false,
       WebUseDbMode = false, WebUseDbAuth = false, TelnetEnable = false,
       TelnetEnableDefaultAccess = false;
};

// Reads ZEVsa into record; false without touching it when the read fails. An
// absent MailAlertTo takes global.SmtpSystemFrom, so read the global key first.
bool ReadAttendantKey(Registry* reg, const TGlobalConfig& global, TAttendantConfig& record,
                      std::string* error = nullptr);
// Reads ZEVSvc into record; false when the key or a required value is missing.
bool ReadComServiceKey(Registry* reg, TComServiceConfig& record, std::string* error = nullptr);
// ReadAttendantKey, then (only if that worked) ReadComServiceKey; the result is
// that of the last one called.
bool ReadAttendantConfig(Registry* reg, const TGlobalConfig& global, TAttendantConfig& attendant,
                         TComServiceConfig& comService, std::string* error = nullptr);

struct TConfigFieldFacts;
// The tables ReadAttendantKey and ReadComServiceKey walk, as names, types and
// defaults.
std::vector<TConfigFieldFacts> AttendantConfigFacts();
std::vector<TConfigFieldFacts> ComServiceConfigFacts();

}  // namespace zev
