/*
 * Reads the gateway's global settings from one registry key into a TGlobalConfig and publishes
 * them through TGlobalConfigStore. A static field table names each value, its type and default,
 * and derives path fields from base fields. ReadGlobalConfig walks that table inside
 * ReadWholeRecord, then sets SvcApiLogPath and EventMessageFile, which the table does not express.
 * The store reads into a copy of the record in force and swaps it in atomically only on success,
 * keeping the previous record alive. ReportConfigReads turns several read results into one error
 * text at start-up, or into log lines and warning events at a reload.
 */
#include "common/zevGlobalConfig.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/ConfigTable.h"
#include "common/ServiceLog.h"
#include "common/zevEventLog.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

using C = TGlobalConfig;
using F = ConfigField<C>;

// In reading order: a base field comes before the fields derived from it.
const std::vector<F>& GlobalFields() {
  // Built once on the first call and shared by every read and by GlobalConfigFacts. The order is
  // binding because a derived field reads its base as already filled in. For example, TracesPath
  // names LogPath, which in turn names RootPath, so both must stand above it.
  static const std::vector<F> table = {
      IntField("ActConfigVersion", &C::ActConfigVersion, 0),
      BoolField("Debug", &C::Debug, false),
      BoolField("SmtpListener", &C::SmtpListener, false),
      IntField("SmtpListenerPort", &C::SmtpListenerPort, 2525),
      IntField("SmtpListenerTimeout", &C::SmtpListenerTimeout, 0),
      TextField("SmtpSmartHost", &C::SmtpSmartHost, "localhost"),
      IntField("SmtpSmartHostPort", &C::SmtpSmartHostPort, 25),
      IntField("SmtpMaxTimeOut", &C::SmtpMaxTimeOut, 500),
      TextField("SmtpSystemFrom", &C::SmtpSystemFrom, ""),
      TextField("SmtpSysFromDisplay", &C::SmtpSysFromDisplay, ""),
      TextField("SmsReplyFromDisplay", &C::SmsReplyFromDisplay, "REPLY "),
      BoolField("UseSmtpAuth", &C::UseSmtpAuth, false),
      TextField("SmtpUser", &C::SmtpUser, ""),
      TextField("SmtpPw", &C::SmtpPw, ""),
      TextField("DomainSelectReply", &C::DomainSelectReply, "smsre."),
      TextField("DomainSelectMMS", &C::DomainSelectMMS, "mms."),
      TextField("PagerDomPart", &C::PagerDomPart, "pager."),
      TextField("ApiDomParts", &C::ApiDomParts, "api.,tts.,fax."),
      BoolField("UseDomainSelectReply", &C::UseDomainSelectReply, false),
      BoolField("EnableMMS", &C::EnableMMS, false),
      BoolField("PagerEnable", &C::PagerEnable, false),
      BoolField("EnableAPI", &C::EnableAPI, false),
      IntField("MaxMailLines", &C::MaxMailLines, 2000),
      IntField("MaxFileSize", &C::MaxFileSize, 2000),
      BoolField("ProcessAttachments", &C::ProcessAttachments, false),
      TextField("RootPath", &C::RootPath, "c:\\zevlink"),
      IntField("FileRetryMax", &C::FileRetryMax, 50),
      IntField("FileRetryWait", &C::FileRetryWait, 50),
      IntField("SvcInstancesCount", &C::SvcInstancesCount, 1),
      TextField("LogDelim", &C::LogDelim, ";"),
      BoolField("ArchiveMsg", &C::ArchiveMsg, false),
      IntField("ArchiveDays", &C::ArchiveDays, 7),
      IntField("LogFileType", &C::LogFileType, 2),
      IntField("MaxRemLogLines", &C::MaxRemLogLines, 100),
      TextField("AllowedRemoteIPs", &C::AllowedRemoteIPs, "127.0.0.1"),
      TextField("WorkPath", &C::WorkPath, "c:\\zevlink\\work"),
      TextField("SmtpMailDropPath", &C::SmtpMailDropPath, "c:\\inetpub\\mailroot\\drop"),
      TextField("SmtpBadMailPath", &C::SmtpBadMailPath, "C:\\Inetpub\\mailroot\\Badmail"),
      DerivedField("LogPath", &C::LogPath, &C::RootPath, "\\logs"),
      DerivedField("MonitorPath", &C::MonitorPath, &C::WorkPath, "\\monitor"),
      DerivedField("apimonPath", &C::apimonPath, &C::WorkPath, "\\apimon"),
      DerivedField("BinPath", &C::BinPath, &C::RootPath, "\\bin"),
      DerivedField("StatisticsPath", &C::StatisticsPath, &C::RootPath, "\\statistics"),
      DerivedField("ConfigPath", &C::ConfigPath, &C::RootPath, "\\config"),
      DerivedField("OkPath", &C::OkPath, &C::WorkPath, "\\ok"),
      DerivedField("ErrorPath", &C::ErrorPath, &C::WorkPath, "\\error"),
      DerivedField("InputPath", &C::InputPath, &C::WorkPath, "\\input"),
      DerivedField("InvalidPath", &C::InvalidPath, &C::WorkPath, "\\invalid"),
      DerivedField("SpamPath", &C::SpamPath, &C::WorkPath, "\\spam"),
      DerivedField("MailmonPath", &C::MailmonPath, &C::WorkPath, "\\mailmon"),
      DerivedField("WebmonPath", &C::WebmonPath, &C::WorkPath, "\\webmon"),
      DerivedField("TnmonPath", &C::TnmonPath, &C::WorkPath, "\\tnmon"),
      DerivedField("dbmonPath", &C::dbmonPath, &C::WorkPath, "\\dbmon"),
      DerivedField("ModemPath", &C::ModemPath, &C::WorkPath, "\\Modem"),
      DerivedField("ArchivePath", &C::ArchivePath, &C::WorkPath, "\\archive"),
      DerivedField("QueuePath", &C::QueuePath, &C::WorkPath, "\\queue"),
      DerivedField("TracesPath", &C::TracesPath, &C::LogPath, "\\Traces"),
      DerivedField("SmtpLogPath", &C::SmtpLogPath, &C::LogPath, ""),
      DerivedField("AttachmentPath", &C::AttachmentPath, &C::WorkPath, "\\attach"),
      IntField("MaintHour", &C::MaintHour, 2),
      IntField("MaintMin", &C::MaintMin, 30),
      BoolField("UseSmsReplyToMail", &C::UseSmsReplyToMail, false),
      IntField("SmsReplyReusePoolMin", &C::SmsReplyReusePoolMin, 14400),
      BoolField("EnableDomList", &C::EnableDomList, false),
      BoolField("EncryptMsgStore", &C::EncryptMsgStore, false),
      BoolField("HandleToStatistics", &C::HandleToStatistics, false),
      TextField("ZevSysAtPort", &C::ZevSysAtPort, "4441"),
      TextField("ZevDistPort", &C::ZevDistPort, "4442"),
      TextField("ZevActSvcPort", &C::ZevActSvcPort, "4443"),
      TextField("ZevMdmSvcPort", &C::ZevMdmSvcPort, "4445"),
      TextField("ZevSmtpLogPort", &C::ZevSmtpLogPort, "4446"),
      TextField("ZevComSysPort", &C::ZevComSysPort, "4450"),
      TextField("ZevComAccPort", &C::ZevComAccPort, "4451"),
      TextField("ZevComErrPort", &C::ZevComErrPort, "4452"),
      TextField("AllowedTNSystemIps", &C::AllowedTNSystemIps, "127.0.0.1"),
      BoolField("UseFilemodeAuth", &C::UseFilemodeAuth, true),
      TextField("FilemodeAuthFilename", &C::FilemodeAuthFilename, "users.ini"),
      BoolField("UseElsStore", &C::UseElsStore, false),
      TextField("ELSConnectUrl", &C::ELSConnectUrl, "http://127.0.0.1:9200/"),
      TextField("ELSlogfile", &C::ELSlogfile, ""),
      BoolField("FileReplication", &C::FileReplication, false),
      IntField("NumberOfNodes", &C::NumberOfNodes, 2),
      IntField("MultiAccMode", &C::MultiAccMode, 0),
      TextField("MultiAccModeIp", &C::MultiAccModeIp, ""),
      BoolField("UseDbRestApi", &C::UseDbRestApi, false),
      TextField("DbApiBaseUrl", &C::DbApiBaseUrl, "http://127.0.0.1:8800/dbapi"),
      BoolField("DbApiExclusive", &C::DbApiExclusive, false),
      BoolField("UsePaySvcApi", &C::UsePaySvcApi, false),
      TextField("PaySvcApiUrl", &C::PaySvcApiUrl, "http://127.0.0.1:7788"),
      IntField("PaySvcApiMinCheckVal", &C::PaySvcApiMinCheckVal, 5),
      IntField("ActionMode", &C::ActionMode, 0),
      BoolField("UseLogFileFormat", &C::UseLogFileFormat, false),
      TextField("LogFileFormat", &C::LogFileFormat, "yyyy-mm-dd HH:nn:ss,zzz"),
      TextField("SvcApiName", &C::SvcApiName, "ZARoziZozavir"),
      // The readers of encrypted job files know this phrase; a gateway that changes
      // it must give its readers the same value.
      TextField("MsgStorePassPhrase", &C::MsgStorePassPhrase,
                "qpwo r71  e,:mu70;;481h kx,ttz5151ewg .,7nbc 3 yk6t4ph2jm6q32q"),
  };
  return table;
}

// The registry value is taken only if it names an existing directory.
void ReadSvcApiLogPath(Registry* reg, TGlobalConfig& c) {
  // Starts from TracesPath, so this must run after the table walk has set that field. A null
  // store, a missing value, or a value that is not an existing directory all leave TracesPath in
  // place.
  c.SvcApiLogPath = c.TracesPath;
  if (!reg || !reg->ValueExists(kGlobalKey, "SvcApiLogPath")) return;
  const std::string configured = reg->ReadString(kGlobalKey, "SvcApiLogPath");
  std::error_code ec;
  // The error_code overload does not throw, so a path that cannot be examined counts as not a
  // directory instead of aborting the read.
  if (std::filesystem::is_directory(NativePath(configured), ec)) c.SvcApiLogPath = configured;
}

// ActConfigVersion as the key holds it; none when it cannot be read.
std::optional<int32_t> VersionInKey(Registry* reg) {
  // Any std::exception from the store is swallowed here; Read only uses this value after a read
  // that has already failed.
  try {
    if (reg && reg->ValueExists(kGlobalKey, "ActConfigVersion"))
      return static_cast<int32_t>(reg->ReadDword(kGlobalKey, "ActConfigVersion"));
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

bool ReadGlobalConfig(Registry* reg, TGlobalConfig& record, std::string* error) {
  if (reg) reg->CreateKey(kGlobalKey);  // result not examined: a missing key reads as empty
  return ReadWholeRecord(
      record,
      [reg](TGlobalConfig& next) {
        // The order inside the lambda matters: SvcApiLogPath needs TracesPath and EventMessageFile
        // needs BinPath, and the walk sets both. Per the header, record takes next only as a
        // whole.
        WalkConfigTable<TGlobalConfig>(reg, kGlobalKey, GlobalFields(), next);
        ReadSvcApiLogPath(reg, next);
        // Plain concatenation: a BinPath of c:\zevlink\bin gives c:\zevlink\bin\zevres.dll.
        next.EventMessageFile = next.BinPath + "\\zevres.dll";
      },
      error);
}

std::shared_ptr<const TGlobalConfig> DefaultGlobalConfig() {
  // Built once under the static initialisation rules by reading with a null store, which skips
  // CreateKey and, per ReadGlobalConfig, yields all defaults; the bool result is ignored. Every
  // caller shares this one immutable record.
  static const std::shared_ptr<const TGlobalConfig> defaults = [] {
    auto record = std::make_shared<TGlobalConfig>();
    ReadGlobalConfig(nullptr, *record);
    return record;
  }();
  return defaults;
}

std::vector<TConfigFieldFacts> GlobalConfigFacts() {
  // Describes the same table the read walks, so the facts and the read cannot drift apart.
  return DescribeConfigTable<TGlobalConfig>(GlobalFields());
}

// Starting from the defaults means Current() and Snapshot() never see a null record, even before
// the first Read.
TGlobalConfigStore::TGlobalConfigStore() : FCurrent(DefaultGlobalConfig()) {}

bool ReportConfigReads(std::initializer_list<std::pair<bool, const std::string*>> reads,
                       std::string* error, const TConfigEvent& event) {
  // An empty list reports true and writes nothing.
  bool all = true;
  for (const auto& [ok, text] : reads) {
    if (ok) continue;
    all = false;
    if (error) {
      *error += (error->empty() ? "" : "; ") + *text;
      continue;
    }
    // Without an error sink the daemon is already running, so each failure is both logged and
    // raised as a warning event with the caller's source and id.
    const std::string line = "Configuration reload failed, previous settings kept: " + *text;
    WriteLog(line);
    WriteEvent(event.Source, line, EventType::Warning, event.Id);
  }
  return all;
}

bool TGlobalConfigStore::Read(Registry* reg, std::string* error) {
  // next starts as a copy of the record in force. On failure it is simply dropped, so nothing is
  // published.
  TGlobalConfig next = *Snapshot();
  if (!ReadGlobalConfig(reg, next, error)) {
    // The version comes from the key even though the read failed, so ReadVersion shows which
    // version was attempted. If that value cannot be read, the earlier ReadVersion is kept.
    FReadVersion = VersionInKey(reg).value_or(FReadVersion);
    return false;
  }
  FReadVersion = next.ActConfigVersion;
  // exchange publishes the new record atomically and returns the old one, which FPrevious keeps
  // alive. A Current() reference to record A survives the swap to B and is released only when the
  // swap to C replaces FPrevious.
  FPrevious = FCurrent.exchange(std::make_shared<const TGlobalConfig>(std::move(next)));
  return true;
}

}  // namespace zev
