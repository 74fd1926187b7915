// ksSmtp: hands one mail to the smart host (SmtpSmartHost, SmtpSmartHostPort) over
// SMTP with libcurl: multipart/alternative with a plain and an HTML part.
//
// The message is built here, not by libcurl's MIME API, so that its top level is
// multipart/alternative itself: Date, From (display name as an RFC 2047 encoded
// word when it is not plain ASCII), To, Subject, Message-ID, MIME-Version; every
// line ends in CR LF; a part is 7bit when it is short-lined ASCII, else base64 of
// its UTF-8. libcurl does the dot-stuffing. Plain SMTP: no TLS, no login (the alert
// mail goes to a smart host that relays for this machine).
//
// Trust: addresses and the host come from the operator's configuration; still, an
// address with blanks, control characters or angle brackets is refused rather than
// let into the SMTP dialogue or a header.
//
// Any thread. Failure: false, with the reason logged; never raises, and never
// waits longer than its time-outs (connect 10 s, whole exchange 30 s) - nor, when
// the caller hands in a cancel flag, more than about a tenth of a second after the
// flag is set.
#pragma once

#include <atomic>
#include <string>

#include "common/zevGlobalConfig.h"

namespace zev {

// recipients: addresses separated by commas or semicolons; an item may be
// "Name <address>". An empty sender address or name stands for SmtpSystemFrom /
// SmtpSysFromDisplay. htmlText is wrapped in "<html><body>" ... "</body></html>"
// as it is (not escaped). False without a connection when both texts or the
// recipients are empty. True when the smart host took the mail. cancel, when
// given, abandons the exchange once it is set (false then).
bool SendSmtpMail(const TGlobalConfig& global, const std::string& fromAddress,
                  const std::string& fromName, const std::string& recipients,
                  const std::string& subject, const std::string& plainText,
                  const std::string& htmlText, const std::atomic<bool>* cancel = nullptr);

}  // namespace zev
