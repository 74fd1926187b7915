// Requeueing and deleting one item.
#include "tools/zevq/QueueActions.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <optional>

#include "common/SetAsideReason.h"
#include "common/ksLib2.h"
#include "platform/AtomicFile.h"
#include "platform/FileOps.h"
#include "tools/zevq/QueueListing.h"

namespace zev {
namespace {

// A reason written less than this ago may belong to a mail arriving right now.
constexpr std::chrono::minutes kReasonWriteTime{1};

std::string ItemText(const TQueue& queue, const std::string& name) {
  return std::string(queue.Name) + "/" + name;
}

// The item as it may be acted on: there, a plain file, held by nobody.
std::optional<TActResult> CheckItem(const TQueue& queue, const std::string& path,
                                    const std::string& name) {
  const std::string item = ItemText(queue, name);
  struct stat st {};
  if (!IsItemName(queue, name) || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return TActResult{TActOutcome::Gone, item + ": no such item"};
  if (ProbeFileUse(path) == TFileUse::InUse)
    return TActResult{TActOutcome::InUse, item + ": in use by another program; left alone"};
  return std::nullopt;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Moves from to the target without replacing a file there. One rename on the same
// file system; across file systems (or where the file system cannot rename
// without replacing) a copy made whole aside, once the name is seen free. The source folder is synced too: the item must not come back there
// after a power loss, to be sent a second time.
TActOutcome MoveWithoutReplacing(const std::string& from, const std::string& to,
                                 const std::string& fromFolder, std::string& why) {
  Status moved = CommitRename(from, to, false);
  if (!moved && (moved.Errno() == EXDEV || moved.Errno() == EINVAL)) {
    if (Exists(to)) return TActOutcome::NameTaken;
    moved = MoveFileReplacing(from, to) ? Status::Ok() : Status::Error("cannot copy to " + to);
  }
  if (!moved) {
    why = moved.message();
    if (moved.Errno() == EEXIST) return TActOutcome::NameTaken;
    return moved.Errno() == ENOENT ? TActOutcome::Gone : TActOutcome::Failed;
  }
  SyncDirectory(fromFolder);  // the item is safe in its new place either way
  return TActOutcome::Done;
}

}  // namespace

TActResult RequeueItem(const TQueue& queue, const TGlobalConfig& config, const std::string& name) {
  const std::string item = ItemText(queue, name);
  if (queue.Requeue == TRequeueTarget::None)
    return {TActOutcome::NotAllowed, item + ": the items of " + queue.Name +
                                         " wait to be worked already; only error, spam, "
                                         "invalid and queue items go back"};
  const std::string folder = QueueFolder(queue, config);
  const std::string path = folder + "/" + name;
  if (auto refused = CheckItem(queue, path, name)) return *refused;
  const TQueue& target = RequeueQueue(queue.Requeue);
  const std::string targetFolder = QueueFolder(target, config);
  const std::string targetPath = targetFolder + "/" + name;
  if (!Exists(targetFolder))
    return {TActOutcome::Failed, item + ": not requeued: the " + target.Name + " folder " +
                                     config.*target.Folder + " is missing"};
  if (Exists(targetPath))
    return {TActOutcome::NameTaken, item + ": " + target.Name + " has a file of that name; left alone"};
  const std::optional<TSetAsideReason> reason =
      queue.HasReasons ? ReadSetAsideReason(path) : std::nullopt;
  if (reason) RemoveSetAsideReason(path);
  std::string why;
  const TActOutcome moved = MoveWithoutReplacing(path, targetPath, folder, why);
  if (moved == TActOutcome::Done) return {moved, item + ": requeued to " + target.Name};
  if (reason && Exists(path)) WriteSetAsideReason(path, *reason);  // the mail stays: so does its reason
  if (moved == TActOutcome::NameTaken)
    return {moved, item + ": " + target.Name + " has a file of that name; left alone"};
  if (moved == TActOutcome::Gone) return {moved, item + ": no such item"};
  return {moved, item + ": not requeued: " + why};
}

TActResult DeleteItem(const TQueue& queue, const TGlobalConfig& config, const std::string& name) {
  const std::string item = ItemText(queue, name);
  const std::string path = QueueFolder(queue, config) + "/" + name;
  if (auto refused = CheckItem(queue, path, name)) return *refused;
  if (CurrentFileOps().Unlink(path) != 0) {
    if (errno == ENOENT) return {TActOutcome::Gone, item + ": no such item"};
    return {TActOutcome::Failed, item + ": not deleted: " + std::strerror(errno)};
  }
  if (queue.HasReasons) RemoveSetAsideReason(path);
  return {TActOutcome::Done, item + ": deleted"};
}

int RemoveOrphanedReasonsOf(const TQueue& queue, const TGlobalConfig& config) {
  if (!queue.HasReasons) return 0;
  return RemoveOrphanedReasons(QueueFolder(queue, config), Now() - kReasonWriteTime);
}

}  // namespace zev
