// MailConvert: one mail file from the drop directory to job files. Waits while
// another process holds the file, decodes it, runs the spam filter rules and the
// sender checks, reads the subject options, prepares the body and writes the job
// files. The result code tells the worker what to do with the mail file.
//
// Service thread only. Every error is caught here and turned into the result.
#pragma once

#include <string>

#include "zevdist/convert/MailFilter.h"

namespace zev {

struct TConvertContext;

// mailFile is the configured full name (e.g. "c:\inetpub\mailroot\drop\x.eml").
// Returns Ok (job files written), FileNotFound, Error, SpamDelete, SpamMove,
// InvalidFrom, InvalidSender, Denied, StorageRefused (no job file of the mail is
// left) or SetupError.
TConvertResult ConvertAndSaveMessage(const std::string& mailFile, const TConvertContext& context);

}  // namespace zev
