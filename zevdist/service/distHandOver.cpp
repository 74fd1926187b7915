// The hand-over of a batch of converted mails: their job files (and attachments)
// committed with the batch's record, then the mails archived or deleted; and, at
// start-up, the completion of a hand-over that a stopped run left in its record.
#include <sys/stat.h>

#include <utility>

#include "common/ksLib2.h"
#include "platform/FileOps.h"
#include "platform/NativePath.h"
#include "zevdist/convert/JobFileWriter.h"
#include "zevdist/service/Distributor.h"
#include "zevdist/smtp/ReceivedMailFile.h"

namespace zev {

using TMailFile = TDistributor::TMailFile;

namespace {

// The lines of one mail of a batch carry that mail's id, whichever mail the pass
// took up; the pass's own comes back afterwards.
class TMailLines {
 public:
  TMailLines(TServiceLog& log, const std::string& mailName)
      : FTiming(log.Timing()),
        FPassId(std::exchange(FTiming.SessionTransaction, MailTransactionId(mailName))) {}
  ~TMailLines() { FTiming.SessionTransaction = FPassId; }
  TMailLines(const TMailLines&) = delete;
  TMailLines& operator=(const TMailLines&) = delete;

 private:
  TLogTiming& FTiming;
  const std::string FPassId;
};

}  // namespace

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
#ifdef ZEV_BENCH_WITHOUT_BATCH_RECORD
  return (void)c;
#endif
  // Unsynced, a removal could come back after a power loss without the record
  // that tells the mail is done.
  if (Status s = SyncDirectory(NativePath(c.SmtpMailDropPath)); !s) {
    WriteLog("Batch record kept: " + s.message());
    return;
  }
  FCommitRecord.Remove();
}

void TDistributor::SettleBatchRecord(const std::vector<TMailFile>& mails,
                                     const TAtomicBatch::TCommitResult& result,
                                     const std::vector<TAtomicBatch::TPlannedGroup>& plan,
                                     const TGlobalConfig& c) {
  // Only a mail whose job files went out and that is still here (its removal
  // failed, so the gate holds it) keeps its place in the record.
  std::vector<TAtomicBatch::TPlannedGroup> keep;
  for (size_t i = 0; FStorageGate.RemovalPending() && i < mails.size(); ++i) {
    if (i >= result.Groups.size() || result.Groups[i].HandedOver == 0 ||
        !FileExists(mails[i].NativeName))
      continue;
    const std::string tag = MailTag({mails[i].NativeName, mails[i].Size});
    for (const auto& g : plan)
      if (g.Tag == tag) keep.push_back(g);
  }
  if (keep.empty()) return CloseBatchRecord(c);
  if (Status s = FCommitRecord.Write(keep); !s) WriteLog("Batch record not updated: " + s.message());
}

TPassStatus TDistributor::CommitPendingMails(const TGlobalConfig& c) {
  // The lines of the batch's mails are in the file before any of them is handed over.
  FLog.Flush();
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
    const TMailLines lines(FLog, mails[i].Name);
    // A document only for a job file that went out.
    for (size_t k = 0; k < result.Groups[i].HandedOver && k < documents[i].size(); ++k)
      StoreWorkDocument(FParts.SaveWorkDocument, documents[i][k].Doc, documents[i][k].Transaction);
    const TPassStatus one = FinishPendingMail(mails[i], result.Groups[i], c);
    if (status == TPassStatus::Ok) status = one;
  }
  SettleBatchRecord(mails, result, plan, c);
  return status;
}

void TDistributor::FinishRecordedBatch(const TGlobalConfig& c) {
  const auto plan = FCommitRecord.Read();
  if (!plan) return;
  for (const TAtomicBatch::TPlannedGroup& group : *plan) {
    bool complete = true;
    for (const TAtomicBatch::TPlanned& file : group.Files) {
      if (!FileExists(file.Temp)) continue;  // renamed before the stop
      // A name in two places after a power loss: the target is the one handed over.
      if (FileExists(file.Target)) {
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
    const TMailLines lines(FLog, name);
    const TMailFile f{name, c.SmtpMailDropPath + "\\" + name, mail->NativeName, mail->Size};
    WriteLog("Job files handed over before the restart: " + f.FullName);
    ArchiveOrDelete(f, c);
  }
  // A mail that could not leave keeps the record until the gate has removed it.
  if (!FStorageGate.Closed()) CloseBatchRecord(c);
}

}  // namespace zev
