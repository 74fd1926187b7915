// The catalogue's rows of the services' own keys ZEVdistrib and ZEVsa, in their
// readers' order.
#include "common/SettingsCatalogParts.h"

namespace zev::catalog {
namespace {

// The key name the distributor's rows carry. It must match kKeys, apart from letter case, for
// FindSettingsKey and FindSetting to pair the key with its rows.
constexpr std::string_view D = "ZEVdistrib";
// The key name of the attendant's own rows, matched against kKeys the same way.
constexpr std::string_view A = "ZEVsa";

}  // namespace

// The switches here show both reference forms. SMTPrulesFileName names UseSpamFilter of its own
// key. BindToIp names Global\SmtpListener, which ResolveSetting splits at the backslash into the
// key Global and the name SmtpListener. These two rows are the only ones marked NeededBy(kDist);
// every other row keeps Needs at 0.
std::vector<TSetting> DistributorSettings() {
  // DWORD defaults are decimal text: RecListSplitSize "5", ReceivedLine "1". Flag with true makes
  // SameDomainDisable default to "1".
  return {
      Flag(D, "IgnoreBCC", false, kCarried, "Carried for the gateway's other programs."),
      Flag(D, "GetRemoteIP", false, kReload,
           "Take the sender's address from a Received line when the mail names none."),
      Flag(D, "CheckValidMailFrom", false, kReload, "Refuse mail whose From is no valid address."),
      Flag(D, "CheckValidMailSender", false, kReload,
           "Refuse mail whose envelope sender is no valid address."),
      Flag(D, "UseSpamFilter", false, kStart, "Read the SMTP rules file and apply its rules."),
      Sz(D, "SMTPrulesFileName", "", K::RulesFile, kStart, "The SMTP rules file in ConfigPath.")
          .NeededBy(kDist)
          .UsedWith("UseSpamFilter"),
      Dword(D, "maxBodyTextSize", "12000", K::Number, kReload,
            "Characters of a mail's body a job keeps."),
      Sz(D, "BindToIp", "", K::Address, kStart,
         "Local IPv4 address of the SMTP listener; empty: all addresses.")
          .NeededBy(kDist)
          .UsedWith("Global\\SmtpListener"),
      Flag(D, "UseXsenderAsFrom", false, kReload, "Take the envelope sender as the job's sender."),
      Sz(D, "PriorityDomainPrefix", "", K::Text, kReload,
         "Domain prefix that makes a recipient's job a priority job."),
      Flag(D, "AllowUserPriority", false, kReload,
           "A mail's own high priority makes priority jobs."),
      Dword(D, "RecListSplitSize", "5", K::Number, kReload, "Recipients per job file."),
      Flag(D, "SaveMessageToApiDir", false, kReload, "Write every job into apimonPath."),
      Dword(D, "ReceivedLine", "1", K::Number, kReload,
            "Which Received line names the sender's address (GetRemoteIP)."),
      Sz(D, "BlockedAttachemExt", ".P7S;.EXE;.COM;.BAT;.ZIP;.RAR;.VBS;.7Z;.JAR;.TAR;.VBS;.JS",
         K::Text, kReload, "Extensions of attachments never saved, separated by ;."),
      Flag(D, "SameDomainDisable", true, kReload,
           "Refuse mail whose sender is in a recipient's domain."),
  };
}

// MailAlertTo is derived from another key's setting with an empty suffix, so an absent value takes
// SmtpSystemFrom's value as it is. No row of this key uses NeededBy or UsedWith, so all of them
// keep Needs at 0 and no switch.
std::vector<TSetting> AttendantSettings() {
  // The flags created with true (RemOldFilesArchive, RemOldFilesAttach and CheckLogs) default to
  // "1". Every other flag of this key defaults to "0".
  return {
      Sz(A, "MailAlertTo", "", K::Text, kReload, "Recipient of the alert mails.")
          .From("Global\\SmtpSystemFrom"),
      Flag(A, "SendMailAlert", false, kCarried, "Carried for the gateway's other programs."),
      Flag(A, "RemOldFilesOk", false, kReload, "Remove old files from OkPath."),
      Flag(A, "RemOldFilesError", false, kReload, "Remove old files from ErrorPath."),
      Flag(A, "RemOldFilesInvalid", false, kReload, "Remove old files from InvalidPath."),
      Flag(A, "RemOldFilesSpam", false, kReload, "Remove old files from SpamPath."),
      Flag(A, "RemOldFilesArchive", true, kReload,
           "Remove old files from ArchivePath and SmtpBadMailPath."),
      Flag(A, "RemOldFilesAttach", true, kReload, "Remove old files from AttachmentPath."),
      Sz(A, "AlertFileName", "", K::Text, kReload, "Command line started with every alert."),
      Flag(A, "CheckLogs", true, kReload,
           "Supervise the communication and API services by their trace files' growth."),
      Dword(A, "RemTraceFileAddDays", "14", K::Number, kReload,
            "Days trace files are kept beyond ArchiveDays."),
      Sz(A, "DistributorUnit", "ZEVdist", K::Text, kReload,
         "systemd unit or supervisord program of the distribution service."),
      Sz(A, "CommunicationUnit", "ZEVsrv", K::Text, kReload,
         "systemd unit or supervisord program of the communication service."),
      Sz(A, "ActionUnit", "ZEVas", K::Text, kReload,
         "systemd unit or supervisord program of the action service."),
      Sz(A, "ApiUnit", "", K::Text, kReload,
         "systemd unit or supervisord program of the API service; empty: SvcApiName."),
      Sz(A, "ElasticsearchUnit", "", K::Text, kReload,
         "Unit of Elasticsearch; empty: the first enabled of its usual names."),
  };
}

}  // namespace zev::catalog
