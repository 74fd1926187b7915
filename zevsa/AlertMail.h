// AlertMail: the attendant's alert - a mail to MailAlertTo (through ksSmtp) and the
// operator's AlertFileName command started without waiting. The same text is sent
// once until the hourly reset.
//
// Threads: the service thread only. Failure: logged; nothing raises.
#pragma once

#include <string>

#include "common/zevGlobalConfig.h"
#include "zevsa/SaCONFIG.h"

namespace zev {

class TAlertMail {
 public:
  void SendAlert(const std::string& text, const TGlobalConfig& global,
                 const TAttendantConfig& attendant);
  // Hourly (and at start-up): the same text may be sent again.
  void ForgetLastAlert() { FLastAlert.clear(); }

 private:
  std::string FLastAlert;
};

}  // namespace zev
