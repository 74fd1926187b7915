#include "zevdist/service/StorageGate.h"

#include <chrono>

#include "common/ServiceLog.h"
#include "common/zevEventLog.h"
#include "platform/AtomicFile.h"
#include "platform/FileOps.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

// Just under a second: the idle worker wakes at each second boundary, and each wake
// may try.
constexpr auto kTrialGap = std::chrono::milliseconds(900);

// Writes and removes a file the way a job file is written: in the same folder,
// flushed and renamed. Its names end in ".part", so a crash in between leaves
// nothing that start-up does not clear.
bool TrialWriteWorks(const std::string& nativeTmpDir) {
  // Gone meanwhile (removed by hand while the disk was full): made again like the
  // job file writer does, or the gate would wait for a folder nobody makes.
  ForceDirectories(nativeTmpDir);
  const std::string path = nativeTmpDir + "/storage-trial.part";
  TAtomicWrite how;
  how.TempDir = nativeTmpDir;
  const bool written = WriteFileAtomic(path, std::string(TStorageGate::kTrialSize, ' '), how).ok();
  if (written) CurrentFileOps().Unlink(path);
  return written;
}

}  // namespace

void TStorageGate::Stopped(const std::string& cause) {
  if (!FCause.empty()) return;  // one spell, one event
  FCause = cause;
  WriteEvent("ZEVdist", "ZEVdistrib: mail intake stopped: " + cause, EventType::Warning, 4002);
}

void TStorageGate::Resumed() {
  if (FCause.empty()) return;
  WriteEvent("ZEVdist", "ZEVdistrib: mail intake resumed after: " + FCause,
             EventType::Information, 4003);
  FCause.clear();
}

void TStorageGate::Refused(const std::string& cause) {
  FLastTrial = Now();  // the refusal was the trial of this moment
  if (FClosed) return;
  FClosed = true;
  WriteLog(
      "Job files cannot be written: the mail waits in the drop directory until the "
      "file system takes files again");
  Stopped(cause);
}

void TStorageGate::RemovalFailed(std::function<bool()> removal, const std::string& cause) {
  FLastTrial = Now();
  if (FRemovals.empty())
    WriteLog(
        "The converted mail cannot leave the drop directory: no mail is taken until it can, "
        "so that none is converted twice");
  FRemovals.push_back(std::move(removal));
  Stopped(cause);
}

bool TStorageGate::TrialDue() {
  const TimePoint now = Now();
  if (now - FLastTrial < kTrialGap && now >= FLastTrial) return false;
  FLastTrial = now;
  return true;
}

bool TStorageGate::RemovalsDone() {
  std::erase_if(FRemovals, [](const std::function<bool()>& removal) { return removal(); });
  return FRemovals.empty();
}

bool TStorageGate::MayTakeMail(const std::string& tmpDir) {
  if (!FClosed && FRemovals.empty()) return true;
  if (!TrialDue()) return false;
  if (!FRemovals.empty()) {
    if (!RemovalsDone()) return false;
    WriteLog("The converted mail has left the drop directory; mail is taken up again");
  }
  if (FClosed) {
    if (!TrialWriteWorks(NativePath(tmpDir))) return false;
    FClosed = false;
    WriteLog("Job files can be written again; the waiting mail is taken up");
  }
  Resumed();
  return true;
}

}  // namespace zev
