#include "zevdist/smtp/ReceivedMailFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "common/ksLib2.h"
#include "platform/AnsiCodePage.h"
#include "platform/Ascii.h"
#include "platform/AtomicFile.h"
#include "platform/FileOps.h"

namespace zev {
namespace {

// Buffered bytes are written out in pieces of about this size.
constexpr size_t kWriteSize = 64 * 1024;
// Names tried for one message before giving up.
constexpr int kMaxNameTries = 1000;

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// One line without its CR LF or LF; octets counts it with its line end. False at
// the end of the stream or when the line is longer than an envelope line can be.
bool ReadLine(std::istream& in, std::string& line, int64_t& octets) {
  line.clear();
  octets = 0;
  char c;
  while (in.get(c)) {
    ++octets;
    if (c == '\n') break;
    if (line.size() >= kMaxEnvelopeLine) return false;
    line += c;
  }
  if (octets == 0) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool IsEnvelopeField(std::string_view name) {
  return std::find(std::begin(kEnvelopeFieldNames), std::end(kEnvelopeFieldNames), name) !=
         std::end(kEnvelopeFieldNames);
}

}  // namespace

std::string ReceivedMailEnvelope(const std::vector<std::string>& recipients,
                                 const std::string& peerIp) {
  std::string lines;
  for (const auto& r : recipients) lines += "x-receiver: " + Utf8ToAnsi(r) + "\r\n";
  return lines + "x-remote-ip: " + peerIp + "\r\n";
}

std::string MailTransactionId(std::string_view fileName) {
  std::string_view name = fileName.substr(fileName.find_last_of('/') + 1);
  name = name.substr(0, name.rfind('.'));
  std::string digest;
  try {
    digest = Md5Hex(std::string(name));
  } catch (const std::exception&) {
    // an unknown code page: nothing of the gateway's works; the trace still gets a line
  }
  return digest.size() >= 12 ? digest.substr(0, 12) : std::string(12, '0');
}

bool TEnvelopeBlockReader::Next(std::string& name, std::string& value) {
  if (FEnded) return false;
  FEnded = true;
  std::string line;
  int64_t octets = 0;
  if (!ReadLine(FIn, line, octets)) return false;
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  name = LowerAscii(std::string_view(line).substr(0, colon));
  if (!IsEnvelopeField(name)) return false;
  value = line.substr(colon + 1);
  FLength += octets;
  // The listener's last line: the client's header follows at once.
  FEnded = name == "x-remote-ip";
  return true;
}

int64_t ReceivedMailEnvelopeLength(const std::string& nativePath) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(nativePath, error)) return -1;
  std::ifstream in(nativePath, std::ios::binary);
  if (!in) return -1;
  TEnvelopeBlockReader block(in);
  std::string name, value;
  while (block.Next(name, value)) {
  }
  return in.bad() ? -1 : block.Length();
}

TReceivedMailFile::~TReceivedMailFile() {
  TFileOps& ops = CurrentFileOps();
  if (FFd >= 0) ops.Close(FFd);
  if (!FCommitted && !FBase.empty()) ops.Unlink(FBase + ".tmp");
}

bool TReceivedMailFile::Create(const std::string& dir, int64_t n) {
  FDir = dir.empty() ? "." : dir;
  const std::string stem = FDir + (FDir.back() == '/' ? "" : "/") + StampWithNumber(n);
  for (int k = 0; k < kMaxNameTries; ++k) {
    const std::string base = k == 0 ? stem : stem + "-" + std::to_string(k);
    // A finished mail of that name may still wait for the worker.
    if (Exists(base + ".eml")) continue;
    const std::string tmp = base + ".tmp";
    const int fd = CurrentFileOps().Open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    FFd = fd;
    FBase = base;
    // The file is new and known to nobody else, so the lock is free at once.
    return ::flock(FFd, LOCK_EX) == 0;
  }
  return false;
}

bool TReceivedMailFile::Write(std::string_view bytes) {
  if (FFd < 0) return false;
  FBuffer.append(bytes);
  return FBuffer.size() < kWriteSize || WriteOut();
}

bool TReceivedMailFile::WriteOut() {
  if (!WriteAll(FFd, FBuffer, FBase + ".tmp")) return false;
  FBuffer.clear();
  return true;
}

bool TReceivedMailFile::Commit() {
  TFileOps& ops = CurrentFileOps();
  if (FFd < 0 || !WriteOut() || ops.Sync(FFd) != 0) return false;
  ops.Close(FFd);  // releases the lock: the file is whole and on disk
  FFd = -1;
  const std::string tmp = FBase + ".tmp";
  const std::string eml = FBase + ".eml";
  // Never over a mail the worker has not taken yet: then the message is refused
  // (and the client tries again) instead of one being lost.
  const Status s = CommitRename(tmp, eml, false);
  // Past the rename the worker may already take the file, so it stays either way;
  // but without the directory on disk the reply must not promise it is safe.
  FCommitted = !Exists(tmp);
  return s.ok();
}

}  // namespace zev
