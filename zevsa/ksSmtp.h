// ksSmtp: hands one mail to the smart host (SmtpSmartHost, SmtpSmartHostPort) over
// SMTP with libcurl: multipart/alternative with a plain and an HTML part.
//
// Any thread. Failure: false, with the reason logged; never raises, and never
// waits longer than its time-outs.
#pragma once

#include <string>

#include "common/zevGlobalConfig.h"

namespace zev {

// recipients: addresses separated by commas or semicolons. An empty sender address
// or name stands for SmtpSystemFrom / SmtpSysFromDisplay. True when the smart host
// took the mail.
bool SendSmtpMail(const TGlobalConfig& global, const std::string& fromAddress,
                  const std::string& fromName, const std::string& recipients,
                  const std::string& subject, const std::string& plainText,
                  const std::string& htmlText);

}  // namespace zev
