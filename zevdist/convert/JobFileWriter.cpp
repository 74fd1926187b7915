#include "zevdist/convert/JobFileWriter.h"

#include <cerrno>
#include <stdexcept>

#include "common/ServiceLog.h"
#include "common/ksLib2.h"
#include "platform/AtomicFile.h"
#include "platform/FileOps.h"
#include "zevdist/convert/ConvertContext.h"
#include "zevdist/convert/JobFileText.h"
#include "platform/AnsiCodePage.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

[[noreturn]] void ThrowWriteError(const Status& s) {
  if (IsStorageRefusal(s)) throw TJobStorageError(s.message());
  throw std::runtime_error(s.message());
}

std::string BaseName(const std::string& configured) {
  const size_t pos = configured.find_last_of("\\/");
  return pos == std::string::npos ? configured : configured.substr(pos + 1);
}

// The configured directory of a pack's job file.
std::string JobDirectory(const TConvertContext& cx, const TMailHandler& mail,
                         const std::string& firstRecipient, const std::string& tr) {
  const TGlobalConfig& c = *cx.Global;
  if (cx.Dist.SaveMessageToApiDir) {
    WriteLog(tr + " Save all messages first to API directory");
    return c.apimonPath;
  }
  if (!mail.ApiFlag) return c.MonitorPath;
  WriteDebugLog(tr + " Check target domain specific api routing");
  if (!MailDomainInList(firstRecipient, c.ApiDomParts)) return c.MonitorPath;
  const std::string sub = MailDomainPrefix(firstRecipient);
  // The name comes from a recipient's domain: only a plain directory name is used.
  if (sub.empty() || sub == "." || sub == ".." || sub.find_first_of("/\\:") != std::string::npos) {
    WriteLog(tr + " API routing name not usable as a directory: " + OneLine(sub));
    return c.apimonPath;
  }
  return c.apimonPath + "\\" + sub;
}

// The job file appears whole or not at all: it is written in WorkPath\tmp, outside
// the directories the sending service reads, and renamed into place.
// With a batch the file waits there, complete, for the batch's commit.
void CommitJobFile(const TConvertContext& cx, const std::vector<std::string>& lines,
                   const std::string& target) {
  const std::string tmpDir = NativePath(cx.Global->WorkPath + "\\tmp");
  std::string bytes;
  size_t size = 0;
  for (const auto& line : lines) size += line.size() + 2;
  bytes.reserve(size);
  for (const auto& line : lines) {
    AppendAnsi(bytes, line);
    bytes += "\r\n";
  }
  TAtomicWrite how;
  how.TempDir = tmpDir;
  const auto write = [&] {
    return cx.JobBatch ? cx.JobBatch->Add(target, bytes, how) : WriteFileAtomic(target, bytes, how);
  };
  const Status first = write();
  if (first) return;
  if (IsStorageRefusal(first)) ThrowWriteError(first);
  // The folder is made at start-up; made again only when a write shows it is gone,
  // so a mail does not pay for looking.
  if (!ForceDirectories(tmpDir)) throw std::runtime_error("cannot create " + tmpDir);
  if (Status s = write(); !s) ThrowWriteError(s);
}

// The mail's date as XML Schema text; now for a mail that was not given one. From
// the instant itself: reading the stamp text back took a look at the zone file per
// job file (mktime), and was ambiguous in the hour a clock goes back.
std::string ReceivedText(const TMailHandler& mail) {
  return DateTimeToXsText(mail.sTimeRec.empty() ? Now() : mail.TimeRec);
}

void SaveDocument(const TConvertContext& cx, TMessageES doc, const std::string& tr) {
  if (!cx.Global->UseElsStore) return WriteDebugLog(tr + " Do not save message to elasticsearch");
  // Batched: stored by the distributor once the job file is out.
  if (cx.JobBatch && cx.Documents) return cx.Documents->push_back({std::move(doc), tr});
  StoreWorkDocument(cx.SaveWorkDocument, doc, tr);
}

}  // namespace

void StoreWorkDocument(const std::function<bool(const TMessageES&)>& save,
                       const TMessageES& doc, const std::string& tr) {
  WriteLog(tr + " Now saving converted message to ElasticSearch");
  WriteLog(tr + " workId: " + doc.id);
  try {
    // A refused document is said too: the job file goes out, the cluster lacks it.
    WriteLog(tr + " Save archive message to ElasticSearch: " + (save(doc) ? "true " : "false "));
  } catch (const std::exception& e) {
    WriteLog(tr + " ElasticSearch save Error: " + e.what());
  }
}

// The file system, not the mail, is at fault: it is full or takes no writes.
bool IsStorageRefusal(const Status& s) {
  return s.Errno() == ENOSPC || s.Errno() == EDQUOT || s.Errno() == EROFS;
}

void TJobFileWriter::Write(const TMailHandler& mail, const TJobRequest& request) {
  int& sequence = FContext.JobSequence;
  if (++sequence > 98) sequence = 10;
  const std::string base = StampWithNumber(sequence);
  const size_t n = mail.sTo.size();
  if (n == 0) throw std::runtime_error("mail without recipients");
  const size_t split = static_cast<size_t>(request.SplitSize < 1 ? 1 : request.SplitSize);
  for (const auto& r : mail.sTo) WriteLog("Target  : " + r);
  const size_t packs = (n - 1) / split + 1;
  WriteLog("Split into messag packs: " + std::to_string(packs));
  FWritten.clear();
  const size_t batchMark = FContext.JobBatch ? FContext.JobBatch->Size() : 0;
  try {
    for (size_t k = 0; k < packs; ++k)
      WritePack(mail, request, base, k, k * split, std::min((k + 1) * split - 1, n - 1));
  } catch (const TJobStorageError&) {
    // The mail stays to be converted again: packs left here would go out twice.
    for (const auto& path : FWritten) CurrentFileOps().Unlink(path);
    if (FContext.JobBatch) FContext.JobBatch->DiscardFrom(batchMark);
    throw;
  }
  WriteDebugLog(FTransaction + " Free Message");
}

void TJobFileWriter::WritePack(const TMailHandler& mail, const TJobRequest& request,
                               const std::string& base, size_t pack, size_t lo, size_t hi) {
  const TDistribConfig& dc = FContext.Dist;
  const std::string stem = "OUT-" + base + "-" + std::to_string(pack);
  const bool pri = (mail.highPrioFlag && dc.AllowUserPriority) || mail.highPrioDom;
  const std::string name = stem + (pri ? ".pri" : ".txt");
  const std::string tr = FTransaction = Md5Hex(stem);
  WriteLog("File Transaction: " + tr);
  WriteDebugLog(tr + " .. Paket : " + std::to_string(pack));
  WriteDebugLog(tr + " .. liLo  : " + std::to_string(lo));
  WriteDebugLog(tr + " .. liHi  : " + std::to_string(hi));
  const std::string dir = JobDirectory(FContext, mail, mail.sTo[lo], tr);
  WriteLog(tr + " TRACKING: Convert: " + request.MailFile + " to: " + name);
  WriteDebugLog(tr + " .. Check for attachments and save to attach folder");
  WriteLog(tr + " from:" + mail.sFrom);
  WriteLog(tr + " x-sender:" + mail.sMailSender);
  WriteDebugLog(tr + " .. save message headers");

  TJobText job(FContext, mail, request, tr, name, lo, hi);
  const std::vector<std::string> lines = job.Lines();
  const std::string target = NativePath(dir) + "/" + name;
  CommitJobFile(FContext, lines, target);
  if (!FContext.JobBatch) FWritten.push_back(target);
  WriteDebugLog(tr + " Message saved successfully");
  WriteLog(tr + " Save converted message to file: " + dir + "\\" + name);

  TMessageES doc = job.Document();
  doc.EmlFileName = BaseName(request.MailFile);
  doc.Created = doc.LastAct = DateTimeToXsText(Now());
  doc.Received = ReceivedText(mail);
  SaveDocument(FContext, std::move(doc), tr);
}

}  // namespace zev
