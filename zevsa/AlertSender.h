// AlertSender: hands the attendant's alert mails to the smart host from a worker
// thread, so that the one-second pass never waits for an SMTP dialogue (a silent or
// stalled smart host takes up to ksSmtp's time-outs, 10 s to connect, 30 s in all).
//
// The pass enqueues; the queue holds at most kQueueLimit mails, and a mail that
// finds it full is dropped with a log line. The worker starts with the first mail
// and ends once the queue is empty, so no thread waits while there is nothing to
// send. Stop lets what is queued go out for a grace time, then breaks off the
// exchange under way and drops the rest: a stalled smart host never holds the
// attendant's stop beyond the grace and a tenth of a second.
//
// Threads: Enqueue, Drain and Stop on the owner's thread; the worker logs through
// the process-wide log, so the owner stops it before its log goes (the destructor
// stops it at once too). Failure: logged; nothing raises.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "common/zevGlobalConfig.h"

namespace zev {

// One alert mail as the pass decided it.
struct TAlertMessage {
  TGlobalConfig Global;  // the smart host, the sender, Debug: as the pass had them
  std::string To;
  std::string Subject;
  std::string Text;  // plain and HTML part
};

class TAlertSender {
 public:
  // Distinct alerts that may wait at once. Each may take the smart host's time-outs;
  // more than this would be sent long after they meant anything.
  static constexpr size_t kQueueLimit = 16;

  TAlertSender() = default;
  ~TAlertSender();
  TAlertSender(const TAlertSender&) = delete;
  TAlertSender& operator=(const TAlertSender&) = delete;

  // Queues the mail and starts the worker if it is not running. False, with a log
  // line, when the queue is full, the sender has been stopped or no thread can start.
  bool Enqueue(TAlertMessage message);
  // Waits until every queued mail has been handed over or given up, at most limit;
  // true when none is left.
  bool Drain(std::chrono::milliseconds limit);
  // Waits up to grace for the queue to empty, then abandons the exchange under way
  // and the mails still queued, and joins the worker. Later mails are refused.
  void Stop(std::chrono::milliseconds grace);

 private:
  void Work();
  void Send(const TAlertMessage& message);

  std::mutex FMutex;
  std::condition_variable FIdle;  // signalled when a mail is done and when the worker ends
  std::deque<TAlertMessage> FQueue;
  bool FRunning = false;  // the worker is running (or about to end)
  bool FBusy = false;     // a mail is being handed over
  bool FStopped = false;
  std::atomic<bool> FCancel{false};
  std::thread FWorker;
};

}  // namespace zev
