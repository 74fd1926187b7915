// MailConvert: one mail file from the drop directory to job files. Waits while
// another process holds the file, decodes it, runs the spam filter rules and the
// sender checks, reads the subject options, prepares the body and writes the job
// files. The result code tells the worker what to do with the mail file.
//
// Service thread only. Every error is caught here and turned into the result.
#pragma once

#include <string>

namespace zev {

// mailFile is the configured full name (e.g. "c:\inetpub\mailroot\drop\x.eml").
// Returns 0 (job files written), 2, 3, 7, 8, 11, 12, 13 or 99.
int ConvertAndSaveMessage(const std::string& mailFile);

}  // namespace zev
