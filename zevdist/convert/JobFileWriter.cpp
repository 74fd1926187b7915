#include "zevdist/convert/JobFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "common/ServiceLog.h"
#include "common/ksLib2.h"
#include "common/zevGlobalConfig.h"
#include "zevdist/service/DistribConfig.h"
#include "zevdist/convert/JobFileText.h"
#include "zevdist/service/distParts.h"
#include "platform/AnsiCodePage.h"
#include "platform/NativePath.h"

namespace zev {
namespace {

int gJobSequence = 0;

std::string BaseName(const std::string& configured) {
  const size_t pos = configured.find_last_of("\\/");
  return pos == std::string::npos ? configured : configured.substr(pos + 1);
}

// The configured directory of a pack's job file.
std::string JobDirectory(const TMailHandler& mail, const std::string& firstRecipient,
                         const std::string& tr) {
  const TGlobalConfig& c = GlobalConfig();
  if (DistribConfig().SaveMessageToApiDir) {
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

// Writes the lines under a temporary name, flushes them to disk and renames the
// file into place; nothing is left behind when a step fails.
void CommitJobFile(const std::vector<std::string>& lines, const std::string& target) {
  const std::string tmpDir = NativePath(GlobalConfig().WorkPath + "\\tmp");
  if (!ForceDirectories(tmpDir)) throw std::runtime_error("cannot create " + tmpDir);
  const std::string tmp = tmpDir + "/" + BaseName(target) + ".part";
  std::string bytes;
  for (const auto& line : lines) bytes += Utf8ToAnsi(line) + "\r\n";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) throw std::runtime_error("cannot create " + tmp);
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (!ok || !MoveFileReplacing(tmp, target)) {
    unlink(tmp.c_str());
    throw std::runtime_error("cannot write job file " + target);
  }
}

// The mail's date back from its stamp text, as XML Schema text; now when unreadable.
std::string ReceivedText(const std::string& timeRec) {
  int d, mo, y, h, mi, s, ms;
  if (std::sscanf(timeRec.c_str(), "%d.%d.%d;%d:%d:%d:%d", &d, &mo, &y, &h, &mi, &s, &ms) == 7)
    return DateTimeToXsText(FromLocalTime(y, mo, d, h, mi, s, ms));
  return DateTimeToXsText(Now());
}

void SaveDocument(const TMessageES& doc, const std::string& tr) {
  if (!GlobalConfig().UseElsStore) return WriteDebugLog(tr + " Do not save message to elasticsearch");
  WriteLog(tr + " Now saving converted message to ElasticSearch");
  WriteLog(tr + " workId: " + doc.id);
  try {
    if (DistParts().SaveWorkDocument(doc))
      WriteLog(tr + " Save archive message to ElasticSearch: true ");
  } catch (const std::exception& e) {
    WriteLog(tr + " ElasticSearch save Error: " + e.what());
  }
}

}  // namespace

void ResetJobSequence() { gJobSequence = 0; }

void TJobFileWriter::Write(const TMailHandler& mail, const TJobRequest& request) {
  if (++gJobSequence > 98) gJobSequence = 10;
  const std::string base = StampWithNumber(gJobSequence);
  const size_t n = mail.sTo.size();
  if (n == 0) throw std::runtime_error("mail without recipients");
  const size_t split = static_cast<size_t>(request.SplitSize < 1 ? 1 : request.SplitSize);
  for (const auto& r : mail.sTo) WriteLog("Target  : " + r);
  const size_t packs = (n - 1) / split + 1;
  WriteLog("Split into messag packs: " + std::to_string(packs));
  for (size_t k = 0; k < packs; ++k)
    WritePack(mail, request, base, k, k * split, std::min((k + 1) * split - 1, n - 1));
  WriteDebugLog(FTransaction + " Free Message");
}

void TJobFileWriter::WritePack(const TMailHandler& mail, const TJobRequest& request,
                               const std::string& base, size_t pack, size_t lo, size_t hi) {
  const TDistribConfig& dc = DistribConfig();
  const std::string stem = "OUT-" + base + "-" + std::to_string(pack);
  const bool pri = (mail.highPrioFlag && dc.AllowUserPriority) || mail.highPrioDom;
  const std::string name = stem + (pri ? ".pri" : ".txt");
  const std::string tr = FTransaction = Md5Hex(stem);
  WriteLog("File Transaction: " + tr);
  WriteDebugLog(tr + " .. Paket : " + std::to_string(pack));
  WriteDebugLog(tr + " .. liLo  : " + std::to_string(lo));
  WriteDebugLog(tr + " .. liHi  : " + std::to_string(hi));
  const std::string dir = JobDirectory(mail, mail.sTo[lo], tr);
  WriteLog(tr + " TRACKING: Convert: " + request.MailFile + " to: " + name);
  WriteDebugLog(tr + " .. Check for attachments and save to attach folder");
  WriteLog(tr + " from:" + mail.sFrom);
  WriteLog(tr + " x-sender:" + mail.sMailSender);
  WriteDebugLog(tr + " .. save message headers");

  TJobText job(mail, request, tr, name, lo, hi);
  const std::vector<std::string> lines = job.Lines();
  CommitJobFile(lines, NativePath(dir) + "/" + name);
  WriteDebugLog(tr + " Message saved successfully");
  WriteLog(tr + " Save converted message to file: " + dir + "\\" + name);

  TMessageES doc = job.Document();
  doc.EmlFileName = BaseName(request.MailFile);
  doc.Created = doc.LastAct = DateTimeToXsText(Now());
  doc.Received = ReceivedText(mail.sTimeRec);
  SaveDocument(doc, tr);
}

}  // namespace zev
