// zevq's commands.
#include "tools/zevq/QueueCommands.h"

#include <sysexits.h>

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "common/ksLib2.h"
#include "tools/zevq/ItemContent.h"
#include "tools/zevq/QueueActions.h"
#include "tools/zevq/QueueListing.h"
#include "tools/zevq/TerminalText.h"

namespace zev {

// The exit codes listed are the sysexits values that ExitOf and the commands below return:
// EX_USAGE 64, EX_NOINPUT 66, EX_IOERR 74, EX_TEMPFAIL 75.
const char kZevqUsage[] = R"(Usage: zevq [COMMAND]

Shows and handles the gateway's work queues and the mail and job files set aside,
on the settings in $ZEV_HOME/registry.db, while the daemons run.

  zevq                          every queue: label, items, oldest, bytes, folder
  zevq list [QUEUE]             the items (name, size, age, why set aside)
  zevq show QUEUE/NAME          one item: its sender, recipients and subject, or
                                its job file's fields, and why it was set aside
  zevq requeue QUEUE/NAME | QUEUE --all
                                a set-aside mail back to the drop directory, a
                                job file of invalid or queue to the monitor folder
  zevq delete QUEUE/NAME | QUEUE --all
  zevq --help | --version

QUEUE is a name or the attendant's label: drop (PQ), monitor (SQ), input (IQ),
mailmon (MQ), webmon (WQ), tnmon (TQ), apimon (AQ), dbmon (DQ), modem (OQ),
queue (QQ), error, spam, invalid.

Exit status: 0 done; 64 wrong command line; 66 no such item; 74 file system
error or target folder missing; 75 in use or name taken, try again later;
78 settings not readable.
)";

namespace {

using TVerb = TZevqCommand::TVerb;

// The names of all queues in table order, joined by ", ", for error messages.
std::string QueueNames() {
  std::string names;
  for (const TQueue& q : Queues()) names += std::string(names.empty() ? "" : ", ") + q.Name;
  return names;
}

// Sets queue to the matching table entry, or to null; the error lists every queue name so the
// operator sees the choices.
Status QueueOf(const std::string& text, const TQueue*& queue) {
  queue = FindQueue(text);
  if (!queue) return Status::Error("no queue \"" + PrintableText(text) + "\"; the queues: " + QueueNames());
  return Status::Ok();
}

// "QUEUE/NAME": the queue and the item's name; nothing else reaches a folder.
Status ParseItem(const std::string& text, TZevqCommand& command) {
  // Only the first slash splits, so "error/a/b" gives the queue "error" and the item "a/b";
  // ItemNameProblem then decides whether such a name is accepted.
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return Status::Error("QUEUE/NAME expected, not \"" + PrintableText(text) + "\"");
  if (Status s = QueueOf(text.substr(0, slash), command.Queue); !s) return s;
  command.Item = text.substr(slash + 1);
  if (const std::string problem = ItemNameProblem(command.Item); !problem.empty())
    return Status::Error("\"" + PrintableText(text) + "\": " + problem);
  return Status::Ok();
}

// rest is taken by value so that --all can be erased wherever it stands; exactly one word must
// remain, a queue with --all or QUEUE/NAME without it.
Status ParseAction(std::vector<std::string> rest, TZevqCommand& command, const std::string& verb) {
  for (auto it = rest.begin(); it != rest.end();)
    if (*it == "--all") {
      command.All = true;
      it = rest.erase(it);
    } else {
      ++it;
    }
  if (rest.size() != 1) return Status::Error(verb + " takes QUEUE/NAME, or QUEUE --all");
  Status s = command.All ? QueueOf(rest[0], command.Queue) : ParseItem(rest[0], command);
  // A requeue on a queue with no target is refused while parsing, so --all never starts on it;
  // RequeueItem also refuses it item by item.
  if (s && command.Verb == TVerb::Requeue && command.Queue->Requeue == TRequeueTarget::None)
    s = Status::Error(std::string("the items of ") + command.Queue->Name +
                      " wait to be worked already; only error, spam, invalid and queue items go back");
  return s;
}

void PrintSummary(const TGlobalConfig& config, std::ostream& out) {
  const TimePoint now = Now();
  out << "LABEL QUEUE      ITEMS OLDEST        BYTES FOLDER\n";
  for (const TQueue& q : Queues()) {
    const TQueueListing listing = ListQueue(q, config, false);
    const TQueueSummary s = Summarize(listing);
    // A queue without a label has an empty C string and shows "-".
    out << std::left << std::setw(6) << (*q.Label ? q.Label : "-") << std::setw(9) << q.Name
        << std::right << std::setw(7) << s.Items << std::setw(7)
        << (s.Oldest ? AgeText(*s.Oldest, now) : "-") << std::setw(13) << s.Bytes << " "
        << PrintableText(listing.Configured) << (listing.Exists ? "" : " (missing)") << "\n";
  }
}

// A recorded reason shows its result code first when that code is not negative, so 550 and
// "refused" give "550 refused"; without a reason, a return count is shown instead.
std::string ReasonNote(const TQueueItem& item) {
  if (item.Reason) {
    const std::string result = item.Reason->Result >= 0 ? std::to_string(item.Reason->Result) + " " : "";
    return result + item.Reason->Reason;
  }
  if (item.Returns) return "sent back " + std::to_string(*item.Returns) + " time(s)";
  return "";
}

void PrintListing(const TQueueListing& listing, std::ostream& out) {
  const TQueue& q = *listing.Queue;
  out << q.Name << (*q.Label ? std::string(" (") + q.Label + ")" : "") << ": "
      << PrintableText(listing.Configured) << " = " << PrintableText(listing.Folder)
      << (listing.Exists ? "" : " (missing)") << "\n";
  // The name column is as wide as the longest item name, and at least 4.
  size_t width = 4;
  for (const TQueueItem& item : listing.Items) width = std::max(width, item.Name.size());
  const TimePoint now = Now();
  for (const TQueueItem& item : listing.Items) {
    out << "  " << std::left << std::setw(static_cast<int>(width)) << PrintableText(item.Name)
        << std::right << std::setw(11) << item.Size << std::setw(6) << AgeText(item.Modified, now);
    const std::string note = ReasonNote(item);
    out << (note.empty() ? "" : "  ") << PrintableText(note) << "\n";
  }
}

// A named queue is listed even when empty; with no queue named, only queues holding items are
// listed, and one line says so when all are empty.
int List(const TZevqCommand& command, const TGlobalConfig& config, std::ostream& out) {
  if (command.Queue) {
    PrintListing(ListQueue(*command.Queue, config), out);
    return EX_OK;
  }
  bool any = false;
  for (const TQueue& q : Queues()) {
    const TQueueListing listing = ListQueue(q, config);
    if (listing.Items.empty()) continue;
    PrintListing(listing, out);
    any = true;
  }
  if (!any) out << "Every queue is empty.\n";
  return EX_OK;
}

// "Name:" and the value from the 14th column on, or after one blank.
void Field(std::ostream& out, const std::string& name, const std::string& value) {
  // Labels up to 12 characters are padded to 13, so the value starts in the 14th column; "Item:"
  // gets 8 blanks, and longer labels get a single blank.
  const std::string label = name + ":";
  out << label << std::string(label.size() < 13 ? 13 - label.size() : 1, ' ')
      << PrintableText(value) << "\n";
}

int Show(const TZevqCommand& command, const TGlobalConfig& config, std::ostream& out,
         std::ostream& err) {
  const TQueue& q = *command.Queue;
  // Without a found item nothing more is printed and the command returns EX_NOINPUT.
  const auto item = FindItem(q, config, command.Item);
  if (!item) {
    err << "zevq: " << q.Name << "/" << PrintableText(command.Item) << ": no such item\n";
    return EX_NOINPUT;
  }
  // The path uses the name as FindItem returned it.
  const std::string path = QueueFolder(q, config) + "/" + item->Name;
  Field(out, "Item", std::string(q.Name) + "/" + item->Name);
  Field(out, "File", path);
  Field(out, "Size", std::to_string(item->Size) + " bytes");
  Field(out, "Written", DateTimeToXsText(item->Modified) + " (" + AgeText(item->Modified, Now()) + " ago)");
  if (item->Returns) Field(out, "Sent back", std::to_string(*item->Returns) + " time(s)");
  if (const auto& r = item->Reason) {
    Field(out, "Set aside", r->Time);
    Field(out, "Transaction", r->Transaction);
    Field(out, "Taken from", r->File);
    if (r->Result >= 0) Field(out, "Result", std::to_string(r->Result));
    Field(out, "Reason", r->Reason);
  } else if (q.HasReasons) {
    Field(out, "Reason", "none recorded");
  }
  // The content fields are indented by two blanks under the item's own fields.
  for (const TContentLine& line : DescribeContent(path)) Field(out, "  " + line.Field, line.Value);
  return EX_OK;
}

int ExitOf(TActOutcome outcome) {
  switch (outcome) {
    case TActOutcome::Done: return EX_OK;
    case TActOutcome::Gone: return EX_NOINPUT;
    case TActOutcome::InUse:
    case TActOutcome::NameTaken: return EX_TEMPFAIL;
    case TActOutcome::NotAllowed: return EX_USAGE;
    case TActOutcome::Failed: return EX_IOERR;
  }
  // Reached only by a value outside the enum, since the switch returns for every outcome.
  return EX_SOFTWARE;
}

TActResult ActOn(const TZevqCommand& command, const TGlobalConfig& config, const std::string& name) {
  return command.Verb == TVerb::Requeue ? RequeueItem(*command.Queue, config, name)
                                        : DeleteItem(*command.Queue, config, name);
}

// Every item listed at the start; those gone by their turn are counted, not
// reported one by one: the daemons took them meanwhile.
int ActOnAll(const TZevqCommand& command, const TGlobalConfig& config, std::ostream& out,
             std::ostream& err) {
  // The items are listed once, before any is touched, so items arriving later are not acted on.
  const TQueueListing listing = ListQueue(*command.Queue, config, false);
  if (!listing.Exists) {
    err << "zevq: " << command.Queue->Name << ": the folder " << PrintableText(listing.Configured)
        << " is missing\n";
    return EX_NOINPUT;
  }
  size_t done = 0, gone = 0, left = 0;
  int status = EX_OK;
  for (const TQueueItem& item : listing.Items) {
    const TActResult r = ActOn(command, config, item.Name);
    if (r.Outcome == TActOutcome::Done) ++done;
    if (r.Outcome == TActOutcome::Gone) ++gone;
    // Done and Gone count as success; any other outcome is reported and leaves the item where it
    // is.
    if (r.Outcome == TActOutcome::Done || r.Outcome == TActOutcome::Gone) continue;
    ++left;
    err << "zevq: " << PrintableText(r.Text) << "\n";
    // Once a file system error is seen it stays the exit status; otherwise the last refusal's code
    // wins, so InUse followed by NotAllowed gives 64.
    if (status != EX_IOERR) status = ExitOf(r.Outcome);
  }
  // This runs even when some items were left alone, to drop reasons whose mails went away.
  RemoveOrphanedReasonsOf(*command.Queue, config);
  out << "zevq: " << command.Queue->Name << ": " << done
      << (command.Verb == TVerb::Requeue ? " requeued" : " deleted");
  if (left > 0) out << ", " << left << " left alone";
  if (gone > 0) out << ", " << gone << " gone before their turn";
  out << "\n";
  return status;
}

int ActOnOne(const TZevqCommand& command, const TGlobalConfig& config, std::ostream& out,
             std::ostream& err) {
  const TActResult r = ActOn(command, config, command.Item);
  // Orphaned reasons are removed only after a successful action.
  if (r.Outcome == TActOutcome::Done) RemoveOrphanedReasonsOf(*command.Queue, config);
  (r.Outcome == TActOutcome::Done ? out : err) << "zevq: " << PrintableText(r.Text) << "\n";
  return ExitOf(r.Outcome);
}

}  // namespace

Status ParseZevqCommand(const std::vector<std::string>& args, TZevqCommand& command) {
  // Resets command first so that nothing from an earlier parse remains; with no arguments nothing
  // more is set.
  command = TZevqCommand{};
  if (args.empty()) return Status::Ok();
  const std::string& verb = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (verb == "--help" || verb == "-h") command.Verb = TVerb::Help;
  else if (verb == "--version") command.Verb = TVerb::Version;
  else if (verb == "list") command.Verb = TVerb::List;
  else if (verb == "show") command.Verb = TVerb::Show;
  else if (verb == "requeue") command.Verb = TVerb::Requeue;
  else if (verb == "delete") command.Verb = TVerb::Delete;
  else return Status::Error("unknown command \"" + PrintableText(verb) + "\"");
  // Help and version take no argument, list takes an optional queue, and show needs exactly
  // QUEUE/NAME; requeue and delete go to ParseAction.
  switch (command.Verb) {
    case TVerb::Help:
    case TVerb::Version:
      return rest.empty() ? Status::Ok() : Status::Error(verb + " takes no argument");
    case TVerb::List:
      if (rest.size() > 1) return Status::Error("list takes at most one QUEUE");
      return rest.empty() ? Status::Ok() : QueueOf(rest[0], command.Queue);
    case TVerb::Show:
      if (rest.size() != 1) return Status::Error("show takes one QUEUE/NAME");
      return ParseItem(rest[0], command);
    default:
      return ParseAction(rest, command, verb);
  }
}

int RunZevqCommand(const TZevqCommand& command, const TGlobalConfig& config, std::ostream& out,
                   std::ostream& err) {
  // Expects a command from a successful ParseZevqCommand, because Show and the actions use
  // command.Queue without a null check.
  switch (command.Verb) {
    case TVerb::Summary:
      PrintSummary(config, out);
      return EX_OK;
    case TVerb::List:
      return List(command, config, out);
    case TVerb::Show:
      return Show(command, config, out, err);
    case TVerb::Requeue:
    case TVerb::Delete:
      return command.All ? ActOnAll(command, config, out, err) : ActOnOne(command, config, out, err);
    // Help and Version land here as well and give EX_SOFTWARE.
    default:
      err << "zevq: nothing to run\n";
      return EX_SOFTWARE;
  }
}

}  // namespace zev
