// SetAsideReason: why the distributor set a mail aside (error, spam), kept in a
// small file beside it, "<folder>/.reason/<mail name>", for the operator's queue
// tool. No program of the gateway takes it for work: the listing helpers
// (ksLib2) and the attendant's duties see plain, visible files of a folder only,
// and the communication service reads the work folders, where no reason is
// written. A reason names the mail's size and date as it was set aside, so a
// reason left by an earlier mail of the same name is never shown for a new one.
//
// The reason is written after its mail's move is on disk: a crash leaves at worst
// a mail without a reason. A reason whose mail has gone (removed by hand, or
// between two steps of a move) is an orphan; RemoveOrphanedReasons clears them.
//
// Stateless; any thread. Failure: a Status naming the file, or nullopt on reading;
// nothing throws.
#pragma once

#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/Status.h"

namespace zev {

// The hidden folder of the reasons inside a set-aside folder.
inline constexpr const char* kSetAsideReasonFolder = ".reason";

struct TSetAsideReason {
  std::string Time;         // when it was set aside (XML Schema date-time, local)
  std::string Transaction;  // the session transaction of the distributor's trace lines
  std::string File;         // the mail's name as the distributor took it up
  int Result = -1;          // the conversion's result code; -1 when it was not converted
  std::string Reason;       // the text the distributor logged, and what it means
};

// "<folder>/.reason/<name>" for the mail "<folder>/<name>".
std::string SetAsideReasonPath(const std::string& mail);

// Writes the reason of the mail as it lies now, whole or not at all
// (WriteFileAtomic). Control characters in the texts become blanks, so each stays
// one line. An error when the mail is not there or the file cannot be written.
Status WriteSetAsideReason(const std::string& mail, const TSetAsideReason& reason);

// The reason of the mail as it lies now; nullopt when there is none, it cannot be
// read, or it was written for another mail of that name.
std::optional<TSetAsideReason> ReadSetAsideReason(const std::string& mail);

// Removes the mail's reason; ok when it has none.
Status RemoveSetAsideReason(const std::string& mail);

// Removes the reasons of folder whose mail is gone or is another one, and files a
// write cut short left there, when they were last written before `before` (a
// reason being written right now is left to its writer). Returns how many.
int RemoveOrphanedReasons(const std::string& folder, TimePoint before);

}  // namespace zev
