// SaCONFIG: the attendant's own settings (key ZEVsa) and the communication
// service's settings (key ZEVSvc), read with the same table walk as the global
// configuration (common/ConfigTable.h). The attendant owns both records.
//
// Threads: the service thread only.
// Failure: the readers return false (with *error naming the value) when a key is
// missing, a required value is missing or a value has an unfitting type; the
// fields read before keep their new contents, the others their earlier ones.
#pragma once

#include <cstdint>
#include <string>

namespace zev {

class Registry;
struct TGlobalConfig;

inline constexpr const char* kAttendantKey = "SOFTWARE\\ZU-Dudazida\\ZEVsa";
inline constexpr const char* kComServiceKey = "SOFTWARE\\ZU-Dudazida\\ZEVSvc";

// Key ZEVsa, fields in reading order, named like their registry values.
struct TAttendantConfig {
  std::string MailAlertTo;       // default: SmtpSystemFrom of the global configuration
  bool SendMailAlert = false;    // carried; nothing depends on it
  bool RemOldFilesOk = false;
  bool RemOldFilesError = false;
  bool RemOldFilesInvalid = false;
  bool RemOldFilesSpam = false;
  bool RemOldFilesArchive = false;  // default true: ArchivePath and SmtpBadMailPath
  bool RemOldFilesAttach = false;   // default true
  std::string AlertFileName;        // command line started with every alert
  bool CheckLogs = false;           // default true
  int32_t RemTraceFileAddDays = 0;  // default 14
};

// Key ZEVSvc: the attendant uses HttpApiHostPort and SmsProtocolType; the other
// values are read so that a missing required value or a wrong type fails the read.
struct TComServiceConfig {
  std::string HttpApiHostPort;  // default "127.0.0.1:8099"
  int32_t SmsProtocolType = 0;  // the HTTP interface is probed only when 19
  // (the remaining values of the key follow)
};

// Reads ZEVsa into record; false without touching it when the key is missing.
bool ReadAttendantKey(Registry* reg, const TGlobalConfig& global, TAttendantConfig& record,
                      std::string* error = nullptr);
// Reads ZEVSvc into record; false when the key or a required value is missing.
bool ReadComServiceKey(Registry* reg, TComServiceConfig& record, std::string* error = nullptr);
// ReadAttendantKey, then (only if that worked) ReadComServiceKey.
bool ReadAttendantConfig(Registry* reg, const TGlobalConfig& global, TAttendantConfig& attendant,
                         TComServiceConfig& comService, std::string* error = nullptr);

}  // namespace zev
