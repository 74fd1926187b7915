// The catalogue's rows of the communication service's key ZEVSvc, in zevsa's
// reading order. zevsa uses two of them; it reads the others only because a
// missing required value or a wrong type there stops its start. Their defaults
// belong to the communication service: 0, false or empty text stand in here.
#include <initializer_list>

#include "common/SettingsCatalogParts.h"

namespace zev::catalog {
namespace {

// Every row of this file carries this key name. FindSetting pairs it with the "ZEVSvc" entry of
// kKeys, ignoring letter case.
constexpr std::string_view S = "ZEVSvc";
// The description AddRequired gives its rows. These rows have no default, so the Required flag
// decides the check, not a fallback value.
constexpr std::string_view kRequired =
    "Required by the communication service; zevsa does not start without it.";
constexpr std::string_view kOther = "The communication service's; checked for its type only.";

// The suffix test is case-sensitive. Of the names below, smsUCP60pw, HttpPassword,
// ScmRestPassword, MmsPassword, WEBpw and Telnetpw become secret; HttpUsername does not.
bool IsSecretName(std::string_view name) {
  return name.ends_with("pw") || name.ends_with("Password");
}

// Each name becomes a REG_SZ row of kind Text, with an empty default, effect Carried and the
// shared kOther text. A secret name is pushed as the AsSecret copy instead.
void AddTexts(std::vector<TSetting>& rows, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    const TSetting row = Sz(S, name, "", K::Text, kCarried, kOther);
    rows.push_back(IsSecretName(name) ? row.AsSecret() : row);
  }
}

// Each name becomes a DWORD row of kind Number with the default "0", effect Carried.
void AddNumbers(std::vector<TSetting>& rows, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    rows.push_back(Dword(S, name, "0", K::Number, kCarried, kOther));
}

// Each name becomes a Boolean DWORD row; Flag turns the false default into "0".
void AddFlags(std::vector<TSetting>& rows, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) rows.push_back(Flag(S, name, false, kCarried, kOther));
}

// The row is always a DWORD, whatever kind the caller picks (Number or Boolean). It gets an empty
// default and Required set, so an absent value fails the read instead of falling back.
void AddRequired(std::vector<TSetting>& rows, std::initializer_list<std::string_view> names,
                 TSettingKind kind) {
  for (std::string_view name : names) {
    TSetting row = Dword(S, name, "", kind, kCarried, kRequired);
    row.Required = true;
    rows.push_back(row);
  }
}

}  // namespace

// Rows are pushed in call order, and that order is the reading order. A new name therefore goes
// into its list at the place zevsa reads it. AddNumbers is called twice so that SmsProtocolType
// sits between its two runs.
std::vector<TSetting> ComServiceSettings() {
  std::vector<TSetting> rows;
  // Name lists, filled line by line.
  // clang-format off
  AddRequired(rows, {"smsPort1", "smsPort2"}, K::Number);
  AddRequired(rows, {"smsUCP60"}, K::Boolean);
  AddRequired(rows, {"ProviderId"}, K::Number);
  // Built directly, not through AddTexts, so it keeps its own kind (HostPort), its default and the
  // Reload effect.
  rows.push_back(Sz(S, "HttpApiHostPort", "127.0.0.1:8099", K::HostPort, kReload,
                    "Address:port of the communication service's HTTP interface zevsa probes."));
  AddRequired(rows, {"PagerPort1", "PagerPort2"}, K::Number);
  AddRequired(rows, {"SendFrom"}, K::Boolean);
  AddTexts(rows, {"smsOriginator", "smsHost1", "smsHost2", "smsUCP60pw", "PagerHost1",
                  "PagerHost2", "smsAltOrig", "txReDateTime", "txReMsgHeader", "txReMsgNumbers",
                  "txReMsgFooter", "txReMsgSubjSt", "txReMsgSubjEnd", "txErrInvalidNbr",
                  "txErrNotDeliverSt", "txErrNotDeliverEn", "txErrNoValidSmsNbr",
                  "txErrMaxMsgSize", "txErrNoValidPgrNbr", "txErrFltBlacklist",
                  "txErrFltMaxFrom", "txErrFltMaxTo"});
  AddTexts(rows, {"SMSInitSptrn", "HttpPassword", "HttpUsername", "HttpHostPort", "HttpGsmUrl",
                  "HttpUcsUrl", "HttpBinUrl", "HttpAddCustomValues", "HttpSetFlash",
                  "HttpSetConcatenate", "HttpSetUdh", "HttpBinSepChar", "HttpDeliveryMask",
                  "PagerPrefix", "PagerInitSptrn", "ScmRestPassword", "smsMsgFmt1", "smsMsgFmt2",
                  "smsMsgFmt3", "smsMsgFmt4", "smsMsgFmt5", "FltCfgFile", "smsListenHost1",
                  "smsListenHost2", "txReMsgDelivered", "txfDMErr", "txdbANAErr", "txdbOL1Err",
                  "txdbOL2Err", "txdbNECErr", "txErrRpNFMerr", "smsExternalIpAdd", "CcCode",
                  "MmsWebHostUrl", "MmsOriginator", "MmsLogin", "MmsPassword", "MmsProxyHost",
                  "WEBuser", "WEBpw", "WebTargetNamespace", "Telnetuser", "Telnetpw"});
  AddNumbers(rows, {"LoggingLevel", "DefaultShortId", "serviceID", "dbConMaxRetry",
                    "IPConMaxRetry", "U6ConMaxRetry", "PgrConMaxRetry", "MaxToRecip",
                    "TCPMaxRetry", "TCPMaxTimeOut", "TimerSpeed", "FilterReload", "MsgPFrom",
                    "MsgPTo", "MsgPHourFrom", "MsgPHourTo", "smsListenPort1", "smsListenPort2",
                    "defLim1", "defLim2", "defLimType1", "defLimType2", "defDestPrice",
                    "LogMaskDestChars", "ModemFailoverTimeout", "ModemFailoverRestartService",
                    "SmsDeliveryTimeoutDays", "DefMaxMultiMsg", "UtfSwitchRatio",
                    "smsNotificationTypes", "SmsValidMin"});
  // Also built directly: a Number row with the Reload effect, unlike the Carried rows that
  // AddNumbers makes.
  rows.push_back(Dword(S, "SmsProtocolType", "0", K::Number, kReload,
                       "zevsa probes the HTTP interface only when it is 19."));
  AddNumbers(rows, {"MaxDbMsgWait", "NotifyBufferOlderMin", "MmsProxyPort", "WebPort"});
  AddFlags(rows, {"IntSmsDetect", "FormatCrLfToSpaces", "SendGraphic", "FilterEnable",
                  "smsProcInbound", "UseDB", "UseTransactions", "UseAccFilter",
                  "ProcessDbMessages", "ProcessMsgInActSvc", "UseAutoAcc", "CalcPriceFromDb",
                  "SendMultiSmsOverLimits", "CheckRemIP", "LogText", "UseModemFailover",
                  "ConAllwaysOn", "DefConcatSMS", "DefUnicodeSMS", "AutoDetectUnicode",
                  "AllwaysMultiMsg", "smsUseGatewayDN", "smsUseIpNAdC", "UCP30KeepAlive",
                  "UseMailRRforReply", "FormatFromFirstLine", "UseMoSessCntOrig",
                  "IgnoreOutOfPoolNumbers", "AllwaysSendFromForSmsReply", "UseSmsValid",
                  "MmsUseProxy", "MmsAutoFallBackSms", "BlacklistDoNotReply", "WebEnable",
                  "WebUseDbMode", "WebUseDbAuth", "TelnetEnable", "TelnetEnableDefaultAccess"});
  // clang-format on
  return rows;
}

}  // namespace zev::catalog
