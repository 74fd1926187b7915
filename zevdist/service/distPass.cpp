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

namespace zev {

namespace {

using TMailFile = TDistributor::TMailFile;

constexpr int64_t kLargeMail = 256 * 1024;
// Mails whose job files are flushed together at most; they leave the drop
// directory together too, so a batch is a few milliseconds of work.
constexpr size_t kBatchMails = 32;

bool Exists(const std::string& native) { return access(native.c_str(), F_OK) == 0; }

std::string DirectoryOf(const std::string& native) {
  const size_t slash = native.rfind('/');
  return slash == std::string::npos ? "." : native.substr(0, slash);
}

// Moves the file into a configured directory; logs nothing itself.
bool MoveTo(const TMailFile& f, const std::string& configuredDir) {
  return MoveFileReplacing(f.NativeName, NativePath(configuredDir) + "/" + f.Name);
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
  if (!removed && Exists(f.NativeName))
    FStorageGate.RemovalFailed([f, archive = c.ArchiveMsg, to = c.ArchivePath] {
      if (!Exists(f.NativeName)) return true;
      const bool gone = archive ? MoveTo(f, to) : CurrentFileOps().Unlink(f.NativeName) == 0;
      if (gone) SyncDirectory(DirectoryOf(f.NativeName));
      return gone;
    }, "a converted mail cannot leave the drop directory: " + f.FullName);
  return status;
}

TPassStatus TDistributor::FinishPendingMail(const TMailFile& f,
                                            const TAtomicBatch::TGroupResult& g,
                                            const TGlobalConfig& c) {
  if (g.Result) return ArchiveOrDelete(f, c);
  WriteLog("Job files not handed over: " + g.Result.message());
  if (g.HandedOver > 0) {
    // Some are out and may be taken already: the mail counts as converted, or
    // those would go out a second time.
    WriteLog("Job files handed over before the failure: " + std::to_string(g.HandedOver));
    return ArchiveOrDelete(f, c);
  }
  if (IsStorageRefusal(g.Result)) {
    FDropQueue.PutBack(f.Name);
    FStorageGate.Refused(g.Result.message());
    return TPassStatus::Retry;
  }
  // Its target folder is missing or unusable: set aside like any mail whose job
  // file cannot be written; the others of the batch go their way.
  return Dispatch(TConvertResult::Error, f, c);
}

void TDistributor::CloseBatchRecord(const TGlobalConfig& c) {
  // Unsynced, a removal could come back after a power loss without the record
  // that tells the mail is done.
  if (Status s = SyncDirectory(NativePath(c.SmtpMailDropPath)); !s) {
    WriteLog("Batch record kept: " + s.message());
    return;
  }
  FCommitRecord.Remove();
}

TPassStatus TDistributor::CommitPendingMails(const TGlobalConfig& c) {
  const std::vector<TMailFile> mails = std::exchange(FPendingMails, {});
  const auto documents = std::exchange(FPendingDocuments, {});
  std::vector<TAtomicBatch::TPlannedGroup> plan;
  const auto result =
      FJobBatch.Commit([this, &plan](const std::vector<TAtomicBatch::TPlannedGroup>& p) {
        plan = p;
        return FCommitRecord.Write(p);
      });
  // Files of mails refused at the rename go last, whatever happens: a restart must
  // not take them for sent ones while the record still names them, and the next
  // batch must not hand them over.
  struct TDiscardLeftovers {
    TAtomicBatch& Batch;
    ~TDiscardLeftovers() { Batch.DiscardFrom(0); }
  } discard{FJobBatch};
  if (!result.Batch) {
    WriteLog("Job files not handed over: " + result.Batch.message());
    // Nothing of theirs went out: the mails are converted again, in their order.
    for (auto it = mails.rbegin(); it != mails.rend(); ++it) FDropQueue.PutBack(it->Name);
    if (IsStorageRefusal(result.Batch)) FStorageGate.Refused(result.Batch.message());
    return TPassStatus::Retry;
  }
  TPassStatus status = TPassStatus::Ok;
  for (size_t i = 0; i < mails.size() && i < result.Groups.size(); ++i) {
    // A document only for a job file that went out.
    for (size_t k = 0; k < result.Groups[i].HandedOver && k < documents[i].size(); ++k)
      StoreWorkDocument(FParts.SaveWorkDocument, documents[i][k].Doc, documents[i][k].Transaction);
    const TPassStatus one = FinishPendingMail(mails[i], result.Groups[i], c);
    if (status == TPassStatus::Ok) status = one;
  }
  // The record keeps only mails whose job files went out and that are still here
  // (their removal failed, so the gate holds them); the rest of the batch is settled.
  std::vector<TAtomicBatch::TPlannedGroup> keep;
  for (size_t i = 0; i < mails.size() && i < result.Groups.size(); ++i) {
    if (!FStorageGate.RemovalPending() || result.Groups[i].HandedOver == 0 ||
        !Exists(mails[i].NativeName))
      continue;
    const std::string tag = MailTag({mails[i].NativeName, mails[i].Size});
    for (const auto& g : plan)
      if (g.Tag == tag) keep.push_back(g);
  }
  if (keep.empty()) {
    CloseBatchRecord(c);
  } else if (Status s = FCommitRecord.Write(keep); !s) {
    WriteLog("Batch record not updated: " + s.message());
  }
  return status;
}

void TDistributor::FinishRecordedBatch(const TGlobalConfig& c) {
  const auto plan = FCommitRecord.Read();
  if (!plan) return;
  for (const TAtomicBatch::TPlannedGroup& group : *plan) {
    bool complete = true;
    for (const TAtomicBatch::TPlanned& file : group.Files) {
      if (!Exists(file.Temp)) continue;  // renamed before the stop
      // A name in two places after a power loss: the target is the one handed over.
      if (Exists(file.Target)) {
        CurrentFileOps().Unlink(file.Temp);
        continue;
      }
      if (Status s = CommitRename(file.Temp, file.Target, true); !s) {
        WriteLog("Job files not handed over: " + s.message());
        complete = false;
      }
    }
    // Not complete: converted again, as if nothing had gone out.
    const auto mail = MailOfTag(group.Tag);
    struct stat st {};
    if (!complete || !mail || ::stat(mail->NativeName.c_str(), &st) != 0 ||
        st.st_size != mail->Size)
      continue;
    const std::string name = mail->NativeName.substr(mail->NativeName.rfind('/') + 1);
    const TMailFile f{name, c.SmtpMailDropPath + "\\" + name, mail->NativeName, mail->Size};
    WriteLog("Job files handed over before the restart: " + f.FullName);
    ArchiveOrDelete(f, c);
  }
  // A mail that could not leave keeps the record until the gate has removed it.
  if (!FStorageGate.Closed()) CloseBatchRecord(c);
}

// Acts on a conversion result; returns the pass status.
TPassStatus TDistributor::Dispatch(TConvertResult result, const TMailFile& f,
                                   const TGlobalConfig& c) {
  switch (result) {
    case TConvertResult::Ok:
      return ArchiveOrDelete(f, c);
    case TConvertResult::FileNotFound:
      WriteLog("File Not Found:" + f.FullName);
      return TPassStatus::FileNotFound;
    case TConvertResult::Error:
      WriteLog("File Convert Error");
      WriteLog("Move File To:" + c.ErrorPath + "\\" + f.Name);
      return MoveTo(f, c.ErrorPath) ? TPassStatus::ConvertError : TPassStatus::MoveError;
    case TConvertResult::DeleteByRule:
    case TConvertResult::SpamDelete:
      WriteLog("Delete File by Filter Rule:" + f.FullName);
      if (CurrentFileOps().Unlink(f.NativeName) == 0) {
        WriteDebugLog("Filter Role Based Delete File:" + f.FullName);
      } else {
        WriteLog("Delete File Error:" + f.FullName);
      }
      return TPassStatus::DeletedByRule;
    case TConvertResult::SpamMove:
    case TConvertResult::Denied:
      if (!MoveTo(f, c.SpamPath)) return TPassStatus::MoveError;
      WriteDebugLog("Filter Role Based Move File To SPAM:" + f.FullName);
      FWorker.RetryCount = 0;
      return TPassStatus::Spam;
    case TConvertResult::InvalidFrom:
    case TConvertResult::InvalidSender:
      // The sender checks failed: the file goes to ErrorPath, as the log line says.
      WriteLog("File NonValidFrom or NonValidSender detected");
      if (!MoveTo(f, c.ErrorPath)) return TPassStatus::MoveError;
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
    WriteLog("File Size > " + std::to_string(c.MaxFileSize) + " kb");
    WriteLog("Move File To:" + c.ErrorPath + "\\" + f.Name);
    status = MoveTo(f, c.ErrorPath) ? TPassStatus::ConvertError : TPassStatus::MoveError;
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
    t.SessionTransaction = NewStampId();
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
    w.LastFileStayed = !inBatch && Exists(f->NativeName);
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
