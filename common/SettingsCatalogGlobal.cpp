// The catalogue's rows of the Global key, in the readers' order, then the values
// the daemons write there.
#include "common/SettingsCatalogParts.h"

namespace zev::catalog {
namespace {

// The key name every row of this file uses. Written hardcodes the same "Global" literal, so the
// settings and the written values sit under one key.
constexpr std::string_view G = "Global";

// Shorthand for a DWORD row in Global; the default is given as decimal text. For example,
// GD("SmtpListenerPort", "2525", K::Port, ...) stores "2525".
constexpr TSetting GD(std::string_view name, std::string_view def, TSettingKind kind,
                      TSettingEffect effect, std::string_view what) {
  return Dword(G, name, def, kind, effect, what);
}
// Shorthand for a Boolean DWORD row in Global. Flag turns the bool default into "1" or "0", so
// UseFilemodeAuth below defaults to "1".
constexpr TSetting GF(std::string_view name, bool def, TSettingEffect effect,
                      std::string_view what) {
  return Flag(G, name, def, effect, what);
}
// Shorthand for a REG_SZ row in Global. Ports written this way are text: ZevSysAtPort defaults to
// "4441" as an Sz row of kind Port. SmtpListenerPort is a DWORD of the same kind, and the Port
// kind accepts both forms.
constexpr TSetting GS(std::string_view name, std::string_view def, TSettingKind kind,
                      TSettingEffect effect, std::string_view what) {
  return Sz(G, name, def, kind, effect, what);
}
// A folder derived from another one: base's value followed by suffix.
constexpr TSetting Folder(std::string_view name, std::string_view base, std::string_view suffix,
                          TSettingKind kind, TSettingEffect effect, std::string_view what) {
  // Default holds only the suffix, and From records the base. With the default RootPath
  // c:\zevlink, LogPath becomes c:\zevlink\logs. TracesPath, built on LogPath, becomes
  // c:\zevlink\logs\Traces. An empty suffix, as for SmtpLogPath and SvcApiLogPath, yields the
  // base's value unchanged.
  return Sz(G, name, suffix, kind, effect, what).From(base);
}

// One description shared by every kCarried row of this key, so all of them show the same line.
constexpr std::string_view kCarriedText = "Carried for the gateway's other programs.";

}  // namespace

// Returns the rows by value, and Rows copies them into the single table once. NeededBy, UsedWith
// and AsSecret each return a changed copy. A chain such as .NeededBy(kSa).UsedWith("UseElsStore")
// on ConfigPath therefore sets both Needs and Switch on one row. Each switch named in this table
// (SmtpListener, UseElsStore, UseDbRestApi) has no backslash and is itself a GF row of this key,
// so ResolveSetting finds it in Global.
std::vector<TSetting> GlobalSettings() {
  // Setting rows come first and the Written rows last. Every Folder base appears above the rows
  // derived from it: RootPath before LogPath, LogPath before TracesPath, TracesPath before
  // SvcApiLogPath. Only MonitorPath and TracesPath are marked NeededBy(kEveryProgram); rows
  // without NeededBy keep Needs at 0. Written rows share the key with the settings, so
  // FindSetting("Global", "ZEVsa") returns the version value, not the ZEVsa key. Written rows get
  // an empty default, kind Number for a DWORD and Text otherwise.
  return {
      GD("ActConfigVersion", "0", K::Number, kReload,
         "Settings version: zevdist prepares nothing while it is 0; zevsa reloads when it rises."),
      GF("Debug", false, kReload, "Write the debug lines to the trace files."),
      GF("SmtpListener", false, kStart, "Receive mail with zevdist's own SMTP listener."),
      GD("SmtpListenerPort", "2525", K::Port, kStart, "Port of the SMTP listener.")
          .NeededBy(kDist)
          .UsedWith("SmtpListener"),
      GD("SmtpListenerTimeout", "0", K::Number, kReload,
         "Seconds a listener session waits for a command or data; 0: 300."),
      GS("SmtpSmartHost", "localhost", K::Text, kReload, "Mail server the alert mails go to."),
      GD("SmtpSmartHostPort", "25", K::Port, kReload, "Port of SmtpSmartHost.").NeededBy(kSa),
      GD("SmtpMaxTimeOut", "500", K::Number, kCarried, kCarriedText),
      GS("SmtpSystemFrom", "", K::Text, kReload,
         "Sender of the alert mails; also their recipient when MailAlertTo is absent."),
      GS("SmtpSysFromDisplay", "", K::Text, kReload, "Display name of that sender."),
      GS("SmsReplyFromDisplay", "REPLY ", K::Text, kCarried, kCarriedText),
      GF("UseSmtpAuth", false, kCarried, kCarriedText),
      GS("SmtpUser", "", K::Text, kCarried, kCarriedText),
      GS("SmtpPw", "", K::Text, kCarried, kCarriedText).AsSecret(),
      GS("DomainSelectReply", "smsre.", K::Text, kReload,
         "Domain prefix of the recipients that reply to an SMS."),
      GS("DomainSelectMMS", "mms.", K::Text, kCarried, kCarriedText),
      GS("PagerDomPart", "pager.", K::Text, kCarried, kCarriedText),
      GS("ApiDomParts", "api.,tts.,fax.", K::Text, kReload,
         "Comma list of the domain prefixes of API jobs; a folder below apimonPath each."),
      GF("UseDomainSelectReply", false, kCarried, kCarriedText),
      GF("EnableMMS", false, kReload, "List the attachments in the job files (MMS)."),
      GF("PagerEnable", false, kCarried, kCarriedText),
      GF("EnableAPI", false, kReload, "Take mail to the domains of ApiDomParts as API jobs."),
      GD("MaxMailLines", "2000", K::Number, kCarried, kCarriedText),
      GD("MaxFileSize", "2000", K::Number, kReload,
         "Largest mail in kilobytes (the listener's SIZE); 0 or less takes none."),
      GF("ProcessAttachments", false, kReload, "Save the attachments and list them in the jobs."),
      GS("RootPath", "c:\\zevlink", K::Directory, kStart,
         "Root folder: base of LogPath, BinPath, ConfigPath and StatisticsPath.")
          .NeededBy(kDist),
      GD("FileRetryMax", "50", K::Number, kReload, "Tries of a mail file that is in use."),
      GD("FileRetryWait", "50", K::Number, kReload,
         "Milliseconds between those tries, and after a failed pass."),
      GD("SvcInstancesCount", "1", K::Number, kCarried, kCarriedText),
      GS("LogDelim", ";", K::Text, kCarried, kCarriedText),
      GF("ArchiveMsg", false, kReload, "Move converted mails to ArchivePath, not delete them."),
      GD("ArchiveDays", "7", K::Number, kReload, "Days zevsa keeps old files in the work folders."),
      GD("LogFileType", "2", K::Number, kCarried, kCarriedText),
      GD("MaxRemLogLines", "100", K::Number, kStart, "Log lines a console shows a new client."),
      GS("AllowedRemoteIPs", "127.0.0.1", K::AddressList, kStart,
         "Console clients: IPv4 addresses, a part may be * (127.0.0.1 always)."),
      GS("WorkPath", "c:\\zevlink\\work", K::Directory, kStart,
         "Work folder: base of the job and mail folders; job files are made in its tmp.")
          .NeededBy(kDist),
      GS("SmtpMailDropPath", "c:\\inetpub\\mailroot\\drop", K::Directory, kReload,
         "Drop folder the mails are taken from (the listener writes them there).")
          .NeededBy(kDist),
      GS("SmtpBadMailPath", "C:\\Inetpub\\mailroot\\Badmail", K::Directory, kReload,
         "Bad mail folder; zevsa creates it and removes old files (RemOldFilesArchive).")
          .NeededBy(kSa),
      Folder("LogPath", "RootPath", "\\logs", K::Directory, kStart,
             "Log folder: base of TracesPath and SmtpLogPath.")
          .NeededBy(kDist),
      Folder("MonitorPath", "WorkPath", "\\monitor", K::Directory, kStart,
             "Job files for the communication service; zevsa requeues into it.")
          .NeededBy(kEveryProgram),
      Folder("apimonPath", "WorkPath", "\\apimon", K::Directory, kStart, "Job files of API jobs.")
          .NeededBy(kDist),
      Folder("BinPath", "RootPath", "\\bin", K::Path, kReload,
             "Programs folder: pskill, and zevres.dll named in the event registration."),
      Folder("StatisticsPath", "RootPath", "\\statistics", K::Path, kCarried, kCarriedText),
      Folder("ConfigPath", "RootPath", "\\config", K::Directory, kReload,
             "Configuration files: the SMTP rules file; zevsa syncs it with the cluster.")
          .NeededBy(kSa)
          .UsedWith("UseElsStore"),
      Folder("OkPath", "WorkPath", "\\ok", K::Directory, kStart,
             "Finished files; zevsa removes old ones (RemOldFilesOk).")
          .NeededBy(kDist),
      Folder("ErrorPath", "WorkPath", "\\error", K::Directory, kStart,
             "Mails that could not be converted.")
          .NeededBy(kDist),
      Folder("InputPath", "WorkPath", "\\input", K::Path, kReload, "Queue zevsa counts (InputQ)."),
      Folder("InvalidPath", "WorkPath", "\\invalid", K::Directory, kStart,
             "Mails without a valid sender or recipient.")
          .NeededBy(kDist),
      Folder("SpamPath", "WorkPath", "\\spam", K::Directory, kStart, "Mails the filters caught.")
          .NeededBy(kDist),
      Folder("MailmonPath", "WorkPath", "\\mailmon", K::Path, kReload,
             "Queue zevsa counts (MailmonQ)."),
      Folder("WebmonPath", "WorkPath", "\\webmon", K::Path, kReload,
             "Queue zevsa counts (WebmonQ)."),
      Folder("TnmonPath", "WorkPath", "\\tnmon", K::Path, kReload, "Queue zevsa counts (TnmonQ)."),
      Folder("dbmonPath", "WorkPath", "\\dbmon", K::Path, kReload, "Queue zevsa counts (DbmonQ)."),
      Folder("ModemPath", "WorkPath", "\\Modem", K::Path, kReload, "Queue zevsa counts (ModemQ)."),
      Folder("ArchivePath", "WorkPath", "\\archive", K::Directory, kStart,
             "Converted mails, with ArchiveMsg on.")
          .NeededBy(kDist),
      Folder("QueuePath", "WorkPath", "\\queue", K::Directory, kReload,
             "Jobs waiting for another try; zevsa moves stale ones back to MonitorPath.")
          .NeededBy(kSa),
      Folder("TracesPath", "LogPath", "\\Traces", K::Directory, kReload,
             "Daily trace files of both services.")
          .NeededBy(kEveryProgram),
      Folder("SmtpLogPath", "LogPath", "", K::Path, kCarried, kCarriedText),
      Folder("AttachmentPath", "WorkPath", "\\attach", K::Directory, kStart,
             "Saved attachments (ProcessAttachments).")
          .NeededBy(kDist),
      GD("MaintHour", "2", K::Number, kCarried, kCarriedText),
      GD("MaintMin", "30", K::Number, kCarried, kCarriedText),
      GF("UseSmsReplyToMail", false, kCarried, kCarriedText),
      GD("SmsReplyReusePoolMin", "14400", K::Number, kCarried, kCarriedText),
      GF("EnableDomList", false, kCarried, kCarriedText),
      GF("EncryptMsgStore", false, kReload,
         "Encrypt the message texts of the job files with MsgStorePassPhrase."),
      GF("HandleToStatistics", false, kCarried, kCarriedText),
      GS("ZevSysAtPort", "4441", K::Port, kStart, "Console port of zevsa.").NeededBy(kSa),
      GS("ZevDistPort", "4442", K::Port, kStart, "Console port of zevdist.").NeededBy(kDist),
      GS("ZevActSvcPort", "4443", K::Port, kReload, "Port of the action service zevsa probes.")
          .NeededBy(kSa),
      GS("ZevMdmSvcPort", "4445", K::Port, kCarried, kCarriedText),
      GS("ZevSmtpLogPort", "4446", K::Port, kCarried, kCarriedText),
      GS("ZevComSysPort", "4450", K::Port, kCarried, kCarriedText),
      GS("ZevComAccPort", "4451", K::Port, kCarried, kCarriedText),
      GS("ZevComErrPort", "4452", K::Port, kCarried, kCarriedText),
      GS("AllowedTNSystemIps", "127.0.0.1", K::AddressList, kCarried, kCarriedText),
      GF("UseFilemodeAuth", true, kCarried, kCarriedText),
      GS("FilemodeAuthFilename", "users.ini", K::Text, kCarried, kCarriedText),
      GF("UseElsStore", false, kReload, "Store the jobs in the cluster and sync ConfigPath."),
      GS("ELSConnectUrl", "http://127.0.0.1:9200/", K::Url, kReload, "URL of the cluster.")
          .UsedWith("UseElsStore"),
      GS("ELSlogfile", "", K::Text, kCarried, kCarriedText),
      GF("FileReplication", false, kCarried, kCarriedText),
      GD("NumberOfNodes", "2", K::Number, kCarried, kCarriedText),
      GD("MultiAccMode", "0", K::Number, kCarried, kCarriedText),
      GS("MultiAccModeIp", "", K::Address, kCarried, kCarriedText),
      GF("UseDbRestApi", false, kReload, "Probe the database API every five minutes."),
      GS("DbApiBaseUrl", "http://127.0.0.1:8800/dbapi", K::Url, kReload,
         "Base URL of the database API (its /health is probed).")
          .UsedWith("UseDbRestApi"),
      GF("DbApiExclusive", false, kCarried, kCarriedText),
      GF("UsePaySvcApi", false, kCarried, kCarriedText),
      GS("PaySvcApiUrl", "http://127.0.0.1:7788", K::Url, kCarried, kCarriedText),
      GD("PaySvcApiMinCheckVal", "5", K::Number, kCarried, kCarriedText),
      GD("ActionMode", "0", K::Number, kCarried, kCarriedText),
      GF("UseLogFileFormat", false, kReload, "Stamp the trace lines with LogFileFormat."),
      GS("LogFileFormat", "yyyy-mm-dd HH:nn:ss,zzz", K::Text, kReload,
         "Date-time pattern of the trace lines (UseLogFileFormat)."),
      GS("SvcApiName", "ZARoziZozavir", K::Text, kReload,
         "Service name of the API service zevsa supervises."),
      // The readers of encrypted job files know this phrase; a gateway that changes
      // it must give its readers the same value.
      GS("MsgStorePassPhrase", "qpwo r71  e,:mu70;;481h kx,ttz5151ewg .,7nbc 3 yk6t4ph2jm6q32q",
         K::Text, kReload, "Pass phrase of the encrypted job file texts (EncryptMsgStore).")
          .AsSecret(),
      // Read after the table: taken only when it names an existing folder.
      Folder("SvcApiLogPath", "TracesPath", "", K::Path, kReload,
             "Trace folder of the API service; used only when it exists."),

      Written("ZEVdist", RegType::Sz, "Version of zevdist, written at its start."),
      Written("ZEVsa", RegType::Sz, "Version of zevsa, written at its start."),
      Written("ZEVdistWD", RegType::Dword, "Heartbeat of zevdist, every second."),
      Written("ZEVsaWD", RegType::Dword, "Heartbeat of zevsa, every second."),
      Written("SmtpDropQ", RegType::Dword, "Mails in SmtpMailDropPath, counted by zevsa."),
      Written("MonitorQ", RegType::Dword, "Files in MonitorPath, counted by zevsa."),
      Written("InputQ", RegType::Dword, "Files in InputPath, counted by zevsa."),
      Written("MailmonQ", RegType::Dword, "Files in MailmonPath, counted by zevsa."),
      Written("WebmonQ", RegType::Dword, "Files in WebmonPath, counted by zevsa."),
      Written("TnmonQ", RegType::Dword, "Files in TnmonPath, counted by zevsa."),
      Written("ApimonQ", RegType::Dword, "Files in apimonPath, counted by zevsa."),
      Written("DbmonQ", RegType::Dword, "Files in dbmonPath, counted by zevsa."),
      Written("ModemQ", RegType::Dword, "Files in ModemPath, counted by zevsa."),
      Written("QueueQ", RegType::Dword, "Files in QueuePath, counted by zevsa."),
  };
}

}  // namespace zev::catalog
