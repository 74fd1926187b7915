// QueueCommands: zevq's command line and its commands - the summary of every
// queue, the list of items, one item shown, requeued or deleted - on the
// settings the daemons read. main() only opens the store and reads them.
//
// Exit statuses as sysexits.h has them: 0 done; EX_USAGE (64) a wrong command
// line or name; EX_NOINPUT (66) no such item or folder; EX_IOERR (74) the file
// system refused; EX_TEMPFAIL (75) an item held by another program or its name
// taken where it would go (try again later); EX_CONFIG (78) the settings cannot
// be read.
//
// One thread. Failure: a message on err and the exit status; nothing throws.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "common/zevGlobalConfig.h"
#include "platform/Status.h"
#include "tools/zevq/QueueTable.h"

namespace zev {

extern const char kZevqUsage[];

struct TZevqCommand {
  enum class TVerb { Summary, List, Show, Requeue, Delete, Help, Version };
  TVerb Verb = TVerb::Summary;
  const TQueue* Queue = nullptr;  // list: nullptr for every queue
  std::string Item;               // show, and requeue or delete of one item
  bool All = false;               // requeue or delete every item of Queue
};

// The command of a command line (without the program's name); an error naming
// what is wrong.
Status ParseZevqCommand(const std::vector<std::string>& args, TZevqCommand& command);

// Runs a parsed command (not Help or Version) on the settings; the exit status.
int RunZevqCommand(const TZevqCommand& command, const TGlobalConfig& config, std::ostream& out,
                   std::ostream& err);

}  // namespace zev
