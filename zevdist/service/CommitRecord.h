// CommitRecord: what makes the hand-over of a batch of job files happen once.
// Before the first job file of a batch is renamed into place, the batch's plan -
// per mail, the received-mail file and its job files' temporary names and targets
// - is written here, synced, beside the temporary files (WorkPath\tmp). The record
// goes once the batch's mails have left the drop directory for good. A run that
// was killed or lost its power in between leaves it behind: at the next start the
// distributor renames what the record names and is still temporary, and lets the
// record's mails leave instead of converting them again. A job file is a message
// to a person and a charge; sent twice it is both twice.
//
// Threads: the service thread only. Failure: Write returns a Status naming the
// step; Read returns nothing for a missing record and logs one it cannot read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Status.h"

namespace zev {

// The received-mail file a group of job files belongs to: where it is, and its
// size, so that a later mail of the same name is never taken for it.
struct TRecordedMail {
  std::string NativeName;
  int64_t Size = 0;
};

// The tag of a batch group for a mail, and back; nothing when the tag is not one.
std::string MailTag(const TRecordedMail& mail);
std::optional<TRecordedMail> MailOfTag(const std::string& tag);

class TCommitRecord {
 public:
  // The record's file name in the folder of the temporary job files.
  static constexpr const char* kFileName = "batch.commit";

  // Where the record lives (the native folder of WorkPath\tmp), set at start-up.
  void SetDirectory(const std::string& nativeTmpDir) { FDir = nativeTmpDir; }
  const std::string& Directory() const { return FDir; }

  // Writes the plan of a batch, synced with its folder, which also makes the
  // temporary files' names durable.
  Status Write(const std::vector<TAtomicBatch::TPlannedGroup>& plan) const;
  // The plan a stopped run left, or nothing (no record; an unreadable one is logged).
  std::optional<std::vector<TAtomicBatch::TPlannedGroup>> Read() const;
  // The batch's mails are gone from the drop directory for good.
  void Remove() const;

 private:
  std::string Path() const { return FDir + "/" + kFileName; }
  std::string FDir;
};

// The record's text and back (nothing when it is not a whole record).
std::string FormatCommitRecord(const std::vector<TAtomicBatch::TPlannedGroup>& plan);
std::optional<std::vector<TAtomicBatch::TPlannedGroup>> ParseCommitRecord(const std::string& text);

}  // namespace zev
