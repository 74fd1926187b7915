/*
 * Enqueue pushes mails under FMutex and starts a worker thread when none is running. Work pops one
 * mail at a time and sends it outside the lock. Drain and Stop wait on FIdle until the queue is
 * empty and FBusy is false. FQueue, FRunning and FBusy change only under FMutex. FCancel is atomic
 * so that SendSmtpMail can check it during an exchange without taking the lock.
 */
#include "zevsa/AlertSender.h"

#include <exception>
#include <system_error>
#include <utility>

#include "common/ServiceLog.h"
#include "common/ksLib2.h"
#include "zevsa/ksSmtp.h"

namespace zev {

// Zero grace: whatever is still queued is dropped, the exchange under way is cancelled, and the
// worker is joined before the members it uses are destroyed.
TAlertSender::~TAlertSender() { Stop(std::chrono::milliseconds(0)); }

bool TAlertSender::Enqueue(TAlertMessage message) {
  std::string refused;
  {
    std::lock_guard lock(FMutex);
    if (FStopped) {
      refused = "Alert mail not sent, the attendant is stopping: ";
    } else if (FQueue.size() >= kQueueLimit) {
      refused =
          "Alert mail queue full (" + std::to_string(kQueueLimit) + " waiting), alert dropped: ";
    } else {
      FQueue.push_back(std::move(message));
      if (FRunning) return true;
      // A worker that ended by itself holds no lock any more: the join is short.
      if (FWorker.joinable()) FWorker.join();
      try {
        FWorker = std::thread([this] { Work(); });
        FRunning = true;
        return true;
      } catch (const std::system_error& e) {
        // The mail is moved back out of the queue so the log line below can quote its text.
        message = std::move(FQueue.back());
        FQueue.pop_back();
        refused = std::string("Alert mail not sent, no thread for it (") + e.what() + "): ";
      }
    }
  }
  WriteLog(refused + ClipForLog(message.Text));
  return false;
}

bool TAlertSender::Drain(std::chrono::milliseconds limit) {
  std::unique_lock lock(FMutex);
  return FIdle.wait_for(lock, limit, [this] { return FQueue.empty() && !FBusy; });
}

void TAlertSender::Stop(std::chrono::milliseconds grace) {
  size_t dropped = 0;
  {
    std::unique_lock lock(FMutex);
    FStopped = true;
    // The wait's result is not needed: whatever is still queued after the grace is counted and
    // dropped.
    FIdle.wait_for(lock, grace, [this] { return FQueue.empty() && !FBusy; });
    dropped = FQueue.size();
    FQueue.clear();
    FCancel.store(true);
  }
  // The join happens outside the lock, because the worker needs FMutex to take its last step.
  if (FWorker.joinable()) FWorker.join();
  if (dropped > 0)
    WriteLog("Alert mail: " + std::to_string(dropped) + " alert(s) not sent, the attendant stops");
}

// Takes one mail after the other until the queue is empty or the sender stops; the
// last step, under the lock, tells Enqueue that a new worker is needed.
void TAlertSender::Work() {
  try {
    for (;;) {
      TAlertMessage message;
      {
        std::lock_guard lock(FMutex);
        // Because the emptiness check and clearing FRunning happen under one lock, a mail pushed
        // after this point finds FRunning false and starts a new worker.
        if (FQueue.empty() || FCancel.load()) {
          FRunning = false;
          FIdle.notify_all();
          return;
        }
        message = std::move(FQueue.front());
        FQueue.pop_front();
        FBusy = true;
      }
      // Sending outside the lock keeps Enqueue and Drain from waiting out the smart host's
      // time-outs.
      Send(message);
      std::lock_guard lock(FMutex);
      FBusy = false;
      FIdle.notify_all();
    }
  } catch (...) {
    // Nothing leaves the thread; what is queued waits for the next Enqueue.
    std::lock_guard lock(FMutex);
    FBusy = false;
    FRunning = false;
    FIdle.notify_all();
  }
}

void TAlertSender::Send(const TAlertMessage& m) {
  try {
    const bool ok = SendSmtpMail(m.Global, "", "", m.To, m.Subject, m.Text, m.Text, &FCancel);
    if (!ok && FCancel.load()) {
      WriteLog("Alert mail abandoned, the attendant stops: " + ClipForLog(m.Text));
    } else if (!ok) {
      WriteLog("Send alert mail problem! Please check configuration");
    } else if (m.Global.Debug) {
      WriteLog("Send alert mail to " + m.To + " successful");
    }
  } catch (const std::exception& e) {
    WriteLog(std::string("SendAlert: ") + e.what());
  }
}

}  // namespace zev
