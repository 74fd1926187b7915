// JobFileWriter: writes a converted mail as message job files for the sending
// service - tagged lines from "FN:MAIL" to "MS:", one file per pack of recipients,
// named "OUT-" + stamp + sequence + "-" + pack, ".txt" or ".pri", in the monitor
// or API directory - and fills the cluster work document of every file.
//
// A job file never appears half-written: it is written under a temporary name in
// WorkPath\tmp, flushed to disk, and renamed into its directory - at once, or with
// the other files of the context's batch when the distributor commits it. Values
// after a tag stay on their line: control characters in them become blanks.
//
// Service thread only.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ElasticSearchDAL.h"
#include "platform/Status.h"
#include "zevdist/decoder/zevMIME.h"

namespace zev {

// The file system refused a job file for want of room or because it is read-only
// (ENOSPC, EDQUOT, EROFS). Nothing is wrong with the mail: it can be converted
// again once the file system takes files.
class TJobStorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when the status is such a refusal.
bool IsStorageRefusal(const Status& s);

struct TJobRequest {
  std::string MailFile;  // the mail file, configured full name
  std::string LocalIP;
  bool AttachOpt = false;
  bool UnicodeOpt = false;
  std::string MsgBody;     // escaped body text
  std::string MsgBodyHex;  // body as hexadecimal UTF-16
  int SplitSize = 1;       // recipients per job file
};

struct TConvertContext;

// Stores one work document through save and logs it under its file transaction
// tr; a refusal or an error is logged, never raised.
void StoreWorkDocument(const std::function<bool(const TMessageES&)>& save,
                       const TMessageES& doc, const std::string& tr);

class TJobFileWriter {
 public:
  explicit TJobFileWriter(const TConvertContext& context) : FContext(context) {}
  // Writes all packs. Throws std::exception when a pack cannot be written; the
  // files of earlier packs stay, nothing of the failed pack is left behind. When
  // the file system refused (TJobStorageError) the earlier packs are removed as
  // well (taken out of the batch), so the mail converted again later yields each
  // pack once.
  void Write(const TMailHandler& mail, const TJobRequest& request);
  // FileTransaction of the pack being written ("" before the first), for log lines.
  const std::string& Transaction() const { return FTransaction; }

 private:
  void WritePack(const TMailHandler& mail, const TJobRequest& request, const std::string& base,
                 size_t pack, size_t lo, size_t hi);

  const TConvertContext& FContext;
  std::string FTransaction;
  std::vector<std::string> FWritten;  // job files of this mail so far
};

}  // namespace zev
