// zevGlobalConfig: the settings all programs of the gateway share, read from
// HKLM "SOFTWARE\ZU-Dudazida\Global". Every field is named exactly like its
// registry value. Each daemon owns one TGlobalConfigStore.
//
// Threads: the store's Read runs on the service thread and publishes each
// successful read as a new immutable record. The service thread reads fields
// through Current(); other threads (the SMTP listener) take Snapshot(), which stays
// whole however often the worker reloads meanwhile.
//
// Failure: a read that stops at a value (a wrong type, or a value the store cannot
// read) publishes nothing; the record in force stays whole and the error names the
// value (and the store, when it could not be read).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zev {

class Registry;

inline constexpr const char* kGlobalKey = "SOFTWARE\\ZU-Dudazida\\Global";

struct TGlobalConfig {
  int32_t ActConfigVersion = 0;
  bool Debug = false;
  std::string EventMessageFile;
  std::string DomainSelectReply, DomainSelectMMS, PagerDomPart, ApiDomParts;
  bool PagerEnable = false, UseDomainSelectReply = false, EnableMMS = false, EnableAPI = false;
  std::string ZevSysAtPort, ZevDistPort, ZevActSvcPort, ZevMdmSvcPort, ZevSmtpLogPort;
  std::string ZevComSysPort, ZevComAccPort, ZevComErrPort;
  bool SmtpListener = false;
  int32_t SmtpListenerPort = 0, SmtpMaxTimeOut = 0, LogFileType = 0;
  // Seconds the integrated listener waits for a command or a piece of data; 0 keeps
  // the listener's own five minutes. A message must be complete within three times
  // as long.
  int32_t SmtpListenerTimeout = 0;
  std::string LogDelim;
  int32_t ArchiveDays = 0, MaxMailLines = 0, MaxRemLogLines = 0;
  std::string SmtpSmartHost;
  int32_t SmtpSmartHostPort = 0;
  std::string SmtpSystemFrom, SmtpSysFromDisplay, SmsReplyFromDisplay;
  bool UseSmtpAuth = false;
  std::string SmtpUser, SmtpPw;
  std::string AllowedRemoteIPs, AllowedTNSystemIps;
  int32_t FileRetryMax = 0, FileRetryWait = 0;
  bool ProcessAttachments = false, ArchiveMsg = false;
  int32_t MaxFileSize = 0, SvcInstancesCount = 0;
  std::string SmtpMailDropPath, SmtpBadMailPath, RootPath, BinPath, LogPath, StatisticsPath;
  std::string ConfigPath, WorkPath, OkPath, ErrorPath, InvalidPath, SpamPath, ArchivePath;
  std::string MonitorPath, InputPath, MailmonPath, WebmonPath, TnmonPath, apimonPath;
  std::string dbmonPath, ModemPath, QueuePath, TracesPath, SmtpLogPath, AttachmentPath;
  int32_t MaintHour = 0, MaintMin = 0;
  bool UseSmsReplyToMail = false;
  int32_t SmsReplyReusePoolMin = 0;
  bool EnableDomList = false;
  std::string FilemodeAuthFilename;
  bool UseFilemodeAuth = false, EncryptMsgStore = false, HandleToStatistics = false;
  bool UseElsStore = false;
  std::string ELSConnectUrl, ELSlogfile;
  bool FileReplication = false;
  int32_t NumberOfNodes = 0;
  std::string DbApiBaseUrl;
  bool UseDbRestApi = false, DbApiExclusive = false;
  int32_t MultiAccMode = 0;
  std::string MultiAccModeIp, PaySvcApiUrl;
  bool UsePaySvcApi = false;
  int32_t PaySvcApiMinCheckVal = 0, ActionMode = 0;
  bool UseLogFileFormat = false;
  std::string LogFileFormat, SvcApiName, SvcApiLogPath;
  // Pass phrase of the encrypted job file texts. A secret: never logged or shown.
  std::string MsgStorePassPhrase;
};

// Hands out the current record to a thread that is not the service thread (the
// SMTP listener); each call returns a whole record, however often the worker reloads.
using TGlobalConfigSource = std::function<std::shared_ptr<const TGlobalConfig>()>;

// Reads the global key into record, whole or not at all. True when every value was
// read; false when a value of an unfitting type or one the store cannot read stopped
// the read: record then keeps all its earlier contents and *error names the value
// and the key. A null store or a missing key counts as empty: all defaults, true.
bool ReadGlobalConfig(Registry* reg, TGlobalConfig& record, std::string* error = nullptr);

// The record an empty key reads as: every value at its default.
std::shared_ptr<const TGlobalConfig> DefaultGlobalConfig();

struct TConfigFieldFacts;
// The table ReadGlobalConfig walks, as names, types and defaults (SvcApiLogPath,
// read after it, is not among them).
std::vector<TConfigFieldFacts> GlobalConfigFacts();

// Where a daemon's warnings about its settings go: its event source and the id.
struct TConfigEvent {
  const char* Source;
  uint32_t Id;
};

// The outcome of a daemon's settings reads, each a key's reader result and its
// error text: at start-up (error set) the failures are joined into *error for the
// caller to report; at a reload (error null) each is logged, and written as a
// warning event, as a reload that kept that key's previous settings: a store that
// cannot be read must reach the operator while the daemon runs on. True when every
// read worked.
bool ReportConfigReads(std::initializer_list<std::pair<bool, const std::string*>> reads,
                       std::string* error, const TConfigEvent& event);

// The daemon's configuration: the record of the latest read, published whole.
// Read runs on the service thread; Current() is for the service thread, Snapshot()
// and Source() for any thread.
class TGlobalConfigStore {
 public:
  // Holds the defaults until the first read.
  TGlobalConfigStore();
  // Reads a new record from reg (see ReadGlobalConfig) and publishes it. A failed
  // read publishes nothing: the current record stays whole.
  bool Read(Registry* reg, std::string* error = nullptr);
  // ActConfigVersion as the latest Read found it in the key, also when that read
  // failed on a later value (then the current record may be older): a reload for
  // that version was tried.
  int32_t ReadVersion() const { return FReadVersion; }
  // A reference stays valid until the second reload after it was taken.
  const TGlobalConfig& Current() const { return *FCurrent.load(); }
  std::shared_ptr<const TGlobalConfig> Snapshot() const { return FCurrent.load(); }
  TGlobalConfigSource Source() const {
    return [this] { return Snapshot(); };
  }

 private:
  std::atomic<std::shared_ptr<const TGlobalConfig>> FCurrent;
  // Keeps the record before the current one alive for the references handed out.
  std::shared_ptr<const TGlobalConfig> FPrevious;
  int32_t FReadVersion = 0;
};

}  // namespace zev
