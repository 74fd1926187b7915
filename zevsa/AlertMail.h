// AlertMail: the attendant's alert - a mail to MailAlertTo (queued for the worker of
// AlertSender, which speaks to the smart host through ksSmtp) and the operator's
// AlertFileName command started without waiting. The same text is sent once until
// the hourly reset, decided when the alert is raised; a failed mail is not retried
// either.
//
// The command runs as "/bin/sh -c <AlertFileName>" with the default signal mask and
// dispositions and /dev/null as input. Its standard output and error go to the log,
// line by line, from a detached thread that also reaps it, so the service thread
// never waits for it and no zombie stays behind. That thread writes only while this
// object lives: the owner must destroy it before the log it writes to (declare it
// after the log).
//
// Threads: SendAlert, ForgetLastAlert, Drain and Stop on the service thread only;
// the mail goes out on the sender's worker. Failure: logged; nothing raises.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "common/zevGlobalConfig.h"
#include "zevsa/AlertSender.h"
#include "zevsa/SaCONFIG.h"

namespace zev {

// The log as the alert programs' reader threads see it: closed when the alert goes.
struct TAlertProgramLog;

class TAlertMail {
 public:
  TAlertMail();
  ~TAlertMail();
  TAlertMail(const TAlertMail&) = delete;
  TAlertMail& operator=(const TAlertMail&) = delete;

  void SendAlert(const std::string& text, const TGlobalConfig& global,
                 const TAttendantConfig& attendant);
  // Hourly (and at start-up): the same text may be sent again.
  void ForgetLastAlert() { FLastAlert.clear(); }
  // Waits at most limit for the queued mails to be handed over; true when done.
  bool Drain(std::chrono::milliseconds limit) { return FSender.Drain(limit); }
  // Clean-up: queued mails get grace to go out, then the rest is given up.
  void Stop(std::chrono::milliseconds grace) { FSender.Stop(grace); }

 private:
  // Starts AlertFileName; its outcome is only logged.
  void StartAlertProgram(const std::string& commandLine);

  std::string FLastAlert;
  std::shared_ptr<TAlertProgramLog> FProgramLog;
  TAlertSender FSender;
};

}  // namespace zev
