// One pass of the distributor's worker over the drop directory, and the
// housekeeping tick that follows every pass.
#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "common/ksLib2.h"
#include "platform/FileOps.h"
#include "platform/NativePath.h"
#include "zevdist/convert/JobFileWriter.h"
#include "zevdist/smtp/ReceivedMailFile.h"
#include "zevdist/service/Distributor.h"
#include "zevdist/service/SetAside.h"

namespace zev {

namespace {

using TMailFile = TDistributor::TMailFile;

constexpr int64_t kLargeMail = 256 * 1024;
// Mails whose job files are flushed together at most; they leave the drop
// directory together too, so a batch is a few milliseconds of work.
constexpr size_t kBatchMails = 32;

std::string DirectoryOf(const std::string& native) {
  const size_t slash = native.rfind('/');
  return slash == std::string::npos ? "." : native.substr(0, slash);
}

// Moves the file into a configured directory; logs nothing itself.
bool MoveTo(const TMailFile& f, const std::string& configuredDir) {
  return MoveFileReplacing(f.NativeName, NativePath(configuredDir) + "/" + f.Name);
}

// A mail set aside or deleted by its result leaves once what the trace tells of it
// is in the file. (A converted mail's job files are handed over with the lines of
// its batch already out, CommitPendingMails; its removal's own line may follow.)
bool Delete(TServiceLog& log, const TMailFile& f) {
  log.Flush();
  return CurrentFileOps().Unlink(f.NativeName) == 0;
}

}  // namespace

TPassStatus TDistributor::ArchiveOrDelete(const TMailFile& f, const TGlobalConfig& c) {
  TPassStatus status = TPassStatus::Ok;
  bool removed = false;
  try {
    if (c.ArchiveMsg) {
      WriteLog("Archive File To:" + c.ArchivePath + "\\" + f.Name);
      removed = MoveTo(f, c.ArchivePath);
      if (!removed) {
        WriteLog("Archive File Error:" + f.FullName);
        status = TPassStatus::MoveError;
      }
    } else {
      WriteLog("Automatic Delete Source File:" + f.FullName);
      removed = CurrentFileOps().Unlink(f.NativeName) == 0;
      if (!removed) WriteLog("Delete File Error:" + f.FullName);
    }
    if (status == TPassStatus::Ok) FWorker.RetryCount = 0;
  } catch (const std::exception&) {
    status = TPassStatus::ArchiveError;
  }
  // Its job files are out: taken up again, the mail would go out again in every
  // pass. Mail waits until this one has left, and its leaving is synced at once:
  // the batch's record may be gone by the time the next batch is written.
  if (!removed && FileExists(f.NativeName))
    FStorageGate.RemovalFailed([f, archive = c.ArchiveMsg, to = c.ArchivePath] {
      if (!FileExists(f.NativeName)) return true;
      const bool gone = archive ? MoveTo(f, to) : CurrentFileOps().Unlink(f.NativeName) == 0;
      if (gone) SyncDirectory(DirectoryOf(f.NativeName));
      return gone;
    }, "a converted mail cannot leave the drop directory: " + f.FullName);
  return status;
}

// Acts on a conversion result; returns the pass status.
TPassStatus TDistributor::Dispatch(TConvertResult result, const TMailFile& f,
                                   const TGlobalConfig& c) {
  switch (result) {
    case TConvertResult::Ok:
      FLog.Flush();
      return ArchiveOrDelete(f, c);
    case TConvertResult::FileNotFound:
      WriteLog("File Not Found:" + f.FullName);
      return TPassStatus::FileNotFound;
    case TConvertResult::Error:
      WriteLog("File Convert Error");
      WriteLog("Move File To:" + c.ErrorPath + "\\" + f.Name);
      FLog.Flush();  // the mail's lines reach the trace before it leaves
      return SetAside(f, c.ErrorPath, result, FLog.Timing().SessionTransaction)
                 ? TPassStatus::ConvertError
                 : TPassStatus::MoveError;
    case TConvertResult::DeleteByRule:
    case TConvertResult::SpamDelete:
      WriteLog("Delete File by Filter Rule:" + f.FullName);
      if (Delete(FLog, f)) {
        // "Role" for "Rule": the trace's own text, matched by operators' scripts.
        WriteDebugLog("Filter Role Based Delete File:" + f.FullName);
      } else {
        WriteLog("Delete File Error:" + f.FullName);
      }
      return TPassStatus::DeletedByRule;
    case TConvertResult::SpamMove:
    case TConvertResult::Denied:
      FLog.Flush();  // the mail's lines reach the trace before it leaves
      if (!SetAside(f, c.SpamPath, result, FLog.Timing().SessionTransaction))
        return TPassStatus::MoveError;
      WriteDebugLog("Filter Role Based Move File To SPAM:" + f.FullName);
      FWorker.RetryCount = 0;
      return TPassStatus::Spam;
    case TConvertResult::InvalidFrom:
    case TConvertResult::InvalidSender:
      // The sender checks failed: the file goes to ErrorPath, as the log line says.
      WriteLog("File NonValidFrom or NonValidSender detected");
      FLog.Flush();  // the mail's lines reach the trace before it leaves
      if (!SetAside(f, c.ErrorPath, result, FLog.Timing().SessionTransaction))
        return TPassStatus::MoveError;
      WriteLog("Move File To:" + c.ErrorPath + "\\" + f.Name);
      return TPassStatus::InvalidSender;
    case TConvertResult::SetSender:
    case TConvertResult::LogOnly:
      // Actions that do not end a conversion never come back as its result; if
      // one did, the file stays and is converted again in the next pass.
      WriteLog("Unhandled Function: " + ToString(result));
      return TPassStatus::Ok;
    case TConvertResult::StorageRefused:
      // Nothing is wrong with the mail: it stays, and the worker waits for room.
      FStorageGate.Refused("job files of " + f.FullName + " cannot be written");
      return TPassStatus::Retry;
    case TConvertResult::SetupError:
      // The file stays for the next pass; the retry rule paces and reports it
      // instead of taking it again every millisecond as a success.
      WriteLog("Unhandled Function: " + ToString(result));
      return TPassStatus::Retry;
  }
  return TPassStatus::Ok;
}

// Size check, cluster check and conversion of one file (steps after it was found).
TPassStatus TDistributor::HandleFile(const TMailFile& f, const TGlobalConfig& c) {
  TPassStatus status = TPassStatus::Ok;
  size_t mark = FJobBatch.Size();  // this mail's job files begin here
  WriteDebugLog("Find closed; Check file size");
  // The limit is the message's, as the listener advertised it in SIZE: the
  // envelope lines in front are not part of it. Read only for a file over it.
  const int64_t limit = static_cast<int64_t>(c.MaxFileSize) * 1024;
  if (f.Size > limit && f.Size - std::max<int64_t>(0, ReceivedMailEnvelopeLength(f.NativeName)) > limit) {
    const std::string tooBig = "File Size > " + std::to_string(c.MaxFileSize) + " kb";
    WriteLog(tooBig);
    WriteLog("Move File To:" + c.ErrorPath + "\\" + f.Name);
    FLog.Flush();  // the mail's lines reach the trace before it leaves
    status = SetAside(f, c.ErrorPath, tooBig, FLog.Timing().SessionTransaction)
                 ? TPassStatus::ConvertError
                 : TPassStatus::MoveError;
  }
  try {
    WriteLog("Check ElasticSearch");
    if (c.UseElsStore && !FParts.ConfigIndexPresent()) {
      WriteLog("ElasticSearch connection problem: ");
      status = TPassStatus::ClusterLost;
    }
    if (status != TPassStatus::Ok) return status;
    WriteLog("Starting ConvertAndSaveMessage function");
    TConvertContext context{FConfig.Snapshot(), FDist,         FRules,
                            FJobSequence,       FParts.SaveWorkDocument, FLocalIP};
    // With the cluster store on, the work documents are stored once their job
    // files are handed over with the batch.
    std::vector<TWorkDocument> documents;
    context.JobBatch = &FJobBatch;
    context.Documents = &documents;
    context.MailNative = f.NativeName;
    mark = FJobBatch.Size();
    // A mail that takes the decoder down, or hangs it until the daemon is killed,
    // leaves the lines that name it.
    FLog.Flush();
    const TConvertResult result = FParts.Convert(f.FullName, context);
    WriteLog("Finished ConvertAndSaveMessage function");
    WriteDebugLog("ConvertAndSaveMessage RES: " + ToString(result));
    if (result == TConvertResult::Ok && FJobBatch.Size() > mark) {
      // The mail leaves the drop directory once its job files are handed over.
      FJobBatch.EndGroup(MailTag({f.NativeName, f.Size}));
      FPendingMails.push_back(f);
      FPendingDocuments.push_back(std::move(documents));
      return TPassStatus::Ok;
    }
    // A conversion that failed after writing job files hands none of them over.
    FJobBatch.DiscardFrom(mark);
    // Whatever happens to this mail happens after the mails before it are done.
    const TPassStatus committed =
        FPendingMails.empty() ? TPassStatus::Ok : CommitPendingMails(c);
    const TPassStatus own = Dispatch(result, f, c);
    return committed != TPassStatus::Ok ? committed : own;
  } catch (const std::exception& e) {
    WriteLog(std::string("Error: ") + e.what());
    if (FJobBatch.Size() > mark) FJobBatch.DiscardFrom(mark);
    return TPassStatus::Retry;
  }
}

void TDistributor::LogClusterHealth() {
  WriteLog("Get ElasticSearch STATE ...");
  const std::string state = FParts.ClusterHealth();
  WriteLog("ElasticSearch STATE: " + state);
  if (UpperAscii(state).find("GREEN") != std::string::npos) return;
  WriteLog("ElasticSearch CLUSTER WARNING");
  std::string nodes;
  for (const auto& n : FParts.ClusterNodes()) nodes += (nodes.empty() ? "" : ",") + n;
  WriteLog("ElasticSearch Nodes Info:" + nodes);
}

void TDistributor::HousekeepingTick() {
  TDistWorker& w = FWorker;
  // Within the clock's second the local second stays too: most passes need no
  // conversion to local time (which looks at the zone file each time).
  const TimePoint now = Now();
  const TimePoint second = std::chrono::floor<std::chrono::seconds>(now);
  w.SecondTick = false;
  if (second == w.ClockSecond) return;
  w.ClockSecond = second;
  w.CurrentSecond = ToLocalTime(now).SecondOfDay();
  w.SecondTick = w.CurrentSecond != w.LastSecond;
  if (!w.SecondTick) return;
  w.LastSecond = w.CurrentSecond;
  FWatchdog.Tick();
  if (w.CurrentSecond % 60 == 0) {
    // A key that fails keeps its previous record (ReadConfig logs why); the service
    // runs on.
    ReadConfig();
    FLocalIP = LocalAddress();
  }
  if (w.CurrentSecond % 10 == 0 && FConfig.Current().UseElsStore) LogClusterHealth();
}

TPassStatus TDistributor::ProcessNextMailFile() {
  TDistWorker& w = FWorker;
  TPassStatus status = TPassStatus::Ok;
  w.LastFile.clear();
  w.LastFileStayed = false;
  const TGlobalConfig& c = FConfig.Current();
  // While the file system refuses job files, every mail would fail alike: it waits.
  const bool held = FStorageGate.Closed();
  const bool mayTake = FStorageGate.MayTakeMail(c.WorkPath + "\\tmp");
  // The gate may have removed the mail it held: listed afresh, it is not taken
  // for one that vanished.
  if (held && mayTake) FDropQueue.Clear();
  const auto next = mayTake ? FDropQueue.Next(NativePath(c.SmtpMailDropPath)) : std::nullopt;
  if (next) {
    const auto f = std::make_optional(TMailFile{
        next->Name, c.SmtpMailDropPath + "\\" + next->Name, next->NativeName, next->Size});
    w.LastFile = f->NativeName;
    TLogTiming& t = FLog.Timing();
    // The id the listener's line gave the mail, so one grep follows it.
    t.SessionTransaction = MailTransactionId(next->Name);
    t.GlobStartTime = PerformanceCounter();
    WriteLog("Session Transaction: " + t.SessionTransaction);
    WriteLog("Processing File: " + f->FullName);
    if (next->Gone) {
      // Listed, then taken away (by hand, or by another program) before its turn.
      WriteLog("File does not exists! Disk speed?");
      status = TPassStatus::FileNotFound;
    } else {
      status = HandleFile(*f, c);  // the queue found it there a moment ago
    }
    const bool inBatch = !FPendingMails.empty() && FPendingMails.back().Name == f->Name;
    // A mail the pass left in place is the next pass's candidate again.
    w.LastFileStayed = !inBatch && FileExists(f->NativeName);
    if (w.LastFileStayed) FDropQueue.PutBack(f->Name);
    // The decoder's working memory for a big mail is many times its size; hand it
    // back to the system, or one hostile mail would hold it for the daemon's life.
    if (f->Size >= kLargeMail) malloc_trim(0);
  }
  // A batch grows only while more mail is already waiting, so a mail alone is
  // handed over at once and nobody waits for a batch to fill.
  if (!FPendingMails.empty() &&
      (!next || FDropQueue.Waiting() == 0 || FPendingMails.size() >= kBatchMails)) {
    const TPassStatus committed = CommitPendingMails(c);
    if (committed != TPassStatus::Ok) status = committed;
    if (committed == TPassStatus::Retry) w.LastFileStayed = true;
  }
  HousekeepingTick();
  return status;
}

}  // namespace zev
