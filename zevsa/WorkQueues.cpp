// The work queues: counting, requeueing of stale job files, old state files.
#include "zevsa/WorkQueues.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/ServiceLog.h"
#include "common/ksLib2.h"
#include "platform/Ascii.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/NativePath.h"
#include "zevsa/OldFiles.h"

namespace zev {
namespace {

namespace fs = std::filesystem;

struct TQueueRow {
  const char* Label;
  std::string TGlobalConfig::*Directory;
  const char* Ext;
};

// In the order of TQueueCounts, which is also the order of the summary.
// clang-format off
const TQueueRow kQueues[] = {
    {"PQ:", &TGlobalConfig::SmtpMailDropPath, ".eml"},
    {"SQ:", &TGlobalConfig::MonitorPath, ".*"},
    {"IQ:", &TGlobalConfig::InputPath, ".*"},
    {"MQ:", &TGlobalConfig::MailmonPath, ".*"},
    {"WQ:", &TGlobalConfig::WebmonPath, ".*"},
    {"TQ:", &TGlobalConfig::TnmonPath, ".*"},
    {"AQ:", &TGlobalConfig::apimonPath, ".*"},
    {"DQ:", &TGlobalConfig::dbmonPath, ".*"},
    {"OQ:", &TGlobalConfig::ModemPath, ".*"},
    {"QQ:", &TGlobalConfig::QueuePath, ".*"},
};
// clang-format on
static_assert(std::size(kQueues) == std::tuple_size_v<TQueueCounts>);

// A job file goes back once it has waited this long in the queue directory.
constexpr std::chrono::minutes kRequeueAge{6};
// Highest state file value that still allows a return: no state file and 0 to 4
// make six returns; the seventh take-up goes to the invalid directory.
constexpr int64_t kLastReturnState = 4;
// State files dated more than this many calendar days back are removed.
constexpr int kStateFileDays = 2;
// A state file write takes milliseconds: one whose temporary file is older was cut short.
constexpr std::chrono::minutes kUnfinishedAge{1};

TimePoint ModifiedAt(const struct stat& st) {
  using namespace std::chrono;
  const auto since = seconds{st.st_mtim.tv_sec} + nanoseconds{st.st_mtim.tv_nsec};
  return TimePoint{duration_cast<TimePoint::duration>(since)};
}

// The job files of dir with extension ext last written at or before limit, by
// name: the files FirstFileOlderThan would return one by one (plain files, no
// hidden names, extension ignoring case), all at once.
std::vector<std::string> StaleJobFiles(const std::string& dir, const std::string& ext,
                                       TimePoint limit) {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.' || !EndsWithCI(name, ext)) continue;
    const std::string path = it->path().string();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ModifiedAt(st) > limit) continue;
    files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// dir + "/" + name. An empty directory gives "", so the move fails instead of
// putting the job file into the root directory.
std::string TargetIn(const std::string& dir, const std::string& name) {
  return dir.empty() ? std::string() : (fs::path(dir) / name).string();
}

std::string StateFileOf(const std::string& jobFile) {
  return fs::path(jobFile).replace_extension(".q").string();
}

// The decimal number on the first line of a state file (blanks around it
// allowed); false when the file cannot be read or holds no such number.
bool ReadStateNumber(const std::string& path, int64_t& n) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return false;
  const std::string text = Trim(line);
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [at, err] = std::from_chars(text.data(), end, value);
  if (text.empty() || err != std::errc() || at != end) return false;
  n = value;
  return true;
}

// Written whole or not at all (a crash mid-write must not leave a state file
// without its number, which would let the job circulate without limit).
Status WriteStateNumber(const std::string& path, int64_t n) {
  return WriteFileAtomic(path, std::to_string(n) + "\r\n");  // a failure: see DecideReturn
}

// Still a stale job file when its turn in the round comes: the round's list may be
// seconds old, and the communication service may have taken or parked it again.
bool StillStale(const std::string& path, TimePoint limit) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ModifiedAt(st) <= limit;
}

// The temporary file of a state file write, ".<job>.q.<pid>.<n>.part" (the atomic
// writer's name): an attendant killed in the middle of the write leaves it behind,
// hidden from every other clean-up.
bool IsUnfinishedStateFile(const std::string& name) {
  const std::string part = ".part";
  if (name.size() <= 1 + part.size() || name[0] != '.' || !EndsWithCI(name, part)) return false;
  std::string rest = name.substr(1, name.size() - 1 - part.size());
  for (int number = 0; number < 2; ++number) {  // <n>, then <pid>
    const size_t dot = rest.rfind('.');
    if (dot == std::string::npos || dot + 1 == rest.size() ||
        rest.find_first_not_of("0123456789", dot + 1) != std::string::npos)
      return false;
    rest.resize(dot);
  }
  return EndsWithCI(rest, ".q");
}

// Removes those last written at or before limit; returns how many.
int RemoveUnfinishedStateFiles(const std::string& queue, TimePoint limit) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(queue, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat st {};
    if (!IsUnfinishedStateFile(it->path().filename().string()) || ::lstat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode) || ModifiedAt(st) > limit)
      continue;
    if (CurrentFileOps().Unlink(path) == 0) ++removed;
  }
  return removed;
}

bool SetModified(const std::string& path, TimePoint t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  const timespec times[2] = {{0, UTIME_OMIT}, {ns / 1000000000, ns % 1000000000}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace

void TWorkQueues::Reset() {
  FCounts = {};
  FLastSummary.clear();
}

const TQueueCounts& TWorkQueues::CountQueues(const TGlobalConfig& c) {
  try {
    TQueueCounts counts{};
    std::string summary;
    for (size_t i = 0; i < counts.size(); ++i) {
      counts[i] = CountFiles(NativePath(c.*kQueues[i].Directory), kQueues[i].Ext);
      if (i > 0) summary += ';';
      summary += kQueues[i].Label + std::to_string(counts[i]);
    }
    FCounts = counts;
    // The count runs every two seconds; only a change is worth a line.
    if (summary != FLastSummary) WriteLog("Queues: " + summary);
    FLastSummary = summary;
  } catch (const std::exception& e) {
    WriteLog(std::string("Error: CountQueues Exception: ") + e.what());
  }
  return FCounts;
}

TWorkQueues::TWorkQueues(std::chrono::milliseconds budget) : FBudget(budget) {}

bool TWorkQueues::RequeueFiles(const TGlobalConfig& c, const TStopAsked& stopAsked) {
  try {
    if (stopAsked && stopAsked()) return !FRound.empty();  // not even a list when stopping
    TPassBudget budget(FBudget, stopAsked);
    if (FRound.empty() || FRoundOf != NativePath(c.QueuePath)) StartRound(c);
    while (!FRound.empty() && budget.NextItem()) {
      const std::string file = std::move(FRound.front());
      FRound.pop_front();
      try {
        if (StillStale(file, Now() - kRequeueAge)) TakeUp(c, file);
      } catch (const std::exception& e) {
        // One job's error costs that job only; the round goes on.
        WriteLog(std::string("Error: RequeueFiles Exception: ") + e.what());
      }
      if (FRound.empty()) EndRound();
    }
  } catch (const std::exception& e) {
    WriteLog(std::string("Error: RequeueFiles Exception: ") + e.what());
    FRound.clear();
  }
  return !FRound.empty();
}

// Every old ".txt" job file before any old ".pri". Each round takes each stale file
// up once, from the list made at its start: a file that can be neither moved nor
// touched stays stale, and asking again for the first old file would return it for
// ever.
void TWorkQueues::StartRound(const TGlobalConfig& c) {
  WriteDebugLog("Move queued files from queue to montor directory");
  FRound.clear();
  FRoundOf = NativePath(c.QueuePath);
  for (const char* ext : {".txt", ".pri"})
    for (std::string& file : StaleJobFiles(FRoundOf, ext, Now() - kRequeueAge))
      FRound.push_back(std::move(file));
  if (FRound.empty()) EndRound();
}

void TWorkQueues::EndRound() {
  if (FStayed > 0)
    WriteLog("Requeue: " + std::to_string(FStayed) +
             " job file(s) stay queued, their returns could not be counted: " + FFirstStayed);
  FStayed = 0;
  FFirstStayed.clear();
}

void TWorkQueues::TakeUp(const TGlobalConfig& c, const std::string& file) {
  const std::string name = fs::path(file).filename().string();
  const TReturnDecision decision = DecideReturn(c, file);
  if (decision == TReturnDecision::Stay) return;
  if (decision == TReturnDecision::Monitor) {
    const std::string target = TargetIn(NativePath(c.MonitorPath), name);
    if (MoveFileReplacing(file, target))
      WriteLog("Move queued service file: " + file + " to: " + target);
    else
      WriteLog("Error: Moving file to queue directory: " + file);
    return;
  }
  const std::string target = TargetIn(NativePath(c.InvalidPath), name);
  if (MoveFileReplacing(file, target)) {
    WriteLog("Move queued service file: " + file + " to: " + target);
    CurrentFileOps().Unlink(StateFileOf(file));
  } else {
    WriteLog("Error: Moving file to invalid directory: " + file);
  }
}

TReturnDecision TWorkQueues::DecideReturn(const TGlobalConfig& /*c*/, const std::string& jobFile) {
  TReturnDecision decision = TReturnDecision::Monitor;
  // A state file that cannot be read never stops the return, and one that holds no
  // number is left as it is. One that cannot be written does stop it: a return that
  // is not counted would let the job circulate without limit. A job whose returns
  // are used up goes on all the same; it needs no count any more.
  Status written;
  try {
    const std::string stateFile = StateFileOf(jobFile);
    std::error_code ec;
    if (fs::exists(stateFile, ec)) {
      int64_t n = 0;
      if (ReadStateNumber(stateFile, n)) {
        if (n > kLastReturnState) decision = TReturnDecision::Invalid;
        written = WriteStateNumber(stateFile, n + 1);
      }
    } else if (!ec) {
      written = WriteStateNumber(stateFile, 0);
    }
  } catch (const std::exception& e) {
    written = Status::Error(e.what());
  }
  if (!written && decision == TReturnDecision::Monitor) {
    // Undated: the next round takes it up again, the disk may have room by then.
    if (FStayed++ == 0) FFirstStayed = jobFile + " (" + written.message() + ")";
    return TReturnDecision::Stay;
  }
  // A fresh date keeps a file whose move fails out of the next runs for six minutes.
  SetModified(jobFile, Now());
  return decision;
}

void TWorkQueues::RemoveOldStateFiles(const TGlobalConfig& c) {
  try {
    // Only an absolute queue directory: a relative one would delete ".q" files of
    // the working directory.
    const std::string queue = CleanableDirectory("QueuePath", c.QueuePath);
    if (queue.empty()) return;
    const int n = DeleteOldFiles(queue, ".q", kStateFileDays);
    WriteLog("Delete # of old queue state files: " + std::to_string(n));
    const int unfinished = RemoveUnfinishedStateFiles(queue, Now() - kUnfinishedAge);
    if (unfinished > 0)
      WriteLog("Delete # of unfinished queue state files: " + std::to_string(unfinished));
  } catch (const std::exception& e) {
    WriteLog(std::string("Error: RemoveOldStateFiles Exception: ") + e.what());
  }
}

}  // namespace zev
