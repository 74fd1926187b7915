// The queues and the rules for their items' names.
#include "tools/zevq/QueueTable.h"

#include "common/ksLib2.h"
#include "platform/Ascii.h"

namespace zev {

// A function-local static, so the table is built once, on the first call, and every caller gets
// the same rows. Each row holds the command-line name, the label ("" for none), the setting's
// name, the member pointer to the folder, the requeue target and whether reasons are written
// there.
const std::vector<TQueue>& Queues() {
  using G = TGlobalConfig;
  using R = TRequeueTarget;
  // clang-format off
  static const std::vector<TQueue> kQueues = {
      {"drop",    "PQ", "SmtpMailDropPath", &G::SmtpMailDropPath, R::None,    false},
      {"monitor", "SQ", "MonitorPath",      &G::MonitorPath,      R::None,    false},
      {"input",   "IQ", "InputPath",        &G::InputPath,        R::None,    false},
      {"mailmon", "MQ", "MailmonPath",      &G::MailmonPath,      R::None,    false},
      {"webmon",  "WQ", "WebmonPath",       &G::WebmonPath,       R::None,    false},
      {"tnmon",   "TQ", "TnmonPath",        &G::TnmonPath,        R::None,    false},
      {"apimon",  "AQ", "apimonPath",       &G::apimonPath,       R::None,    false},
      {"dbmon",   "DQ", "dbmonPath",        &G::dbmonPath,        R::None,    false},
      {"modem",   "OQ", "ModemPath",        &G::ModemPath,        R::None,    false},
      {"queue",   "QQ", "QueuePath",        &G::QueuePath,        R::Monitor, false},
      {"error",   "",   "ErrorPath",        &G::ErrorPath,        R::Drop,    true},
      {"spam",    "",   "SpamPath",         &G::SpamPath,         R::Drop,    true},
      {"invalid", "",   "InvalidPath",      &G::InvalidPath,      R::Monitor, false},
  };
  // clang-format on
  return kQueues;
}

// Name is compared with the argument as typed. Label is compared with one trailing colon removed.
// Example: "sq:" becomes "sq" and matches "SQ", the monitor queue. "error:" matches nothing,
// because the name check sees the colon and error has no label.
const TQueue* FindQueue(std::string_view nameOrLabel) {
  std::string_view label = nameOrLabel;
  if (!label.empty() && label.back() == ':') label.remove_suffix(1);
  for (const TQueue& q : Queues())
    if (EqualsIgnoreCase(nameOrLabel, q.Name) || (*q.Label && EqualsIgnoreCase(label, q.Label)))
      return &q;
  return nullptr;
}

const TQueue& RequeueQueue(TRequeueTarget target) {
  // Drop gives the drop queue, and every other target, None included, gives monitor. Both names
  // are in the table, so the dereference has a queue to point at.
  return *FindQueue(target == TRequeueTarget::Drop ? "drop" : "monitor");
}

// Queues are told apart by their member pointer, not by name, so renaming a queue on the command
// line leaves these rules unchanged.
bool IsItemName(const TQueue& queue, std::string_view name) {
  if (!ItemNameProblem(name).empty()) return false;
  const std::string text(name);
  if (queue.Folder == &TGlobalConfig::SmtpMailDropPath) return EndsWithCI(text, ".eml");
  // The suffix check ignores case: "job7.Q" is a state file, not an item, and in the drop
  // directory "a.EML" counts as a received mail.
  if (queue.Folder == &TGlobalConfig::QueuePath) return !EndsWithCI(text, ".q");
  return true;
}

// Returns the message for the first rule broken: empty first, then each character in order, then a
// leading dot. Example: ".a/b" reports the separator. "." and ".." fail the dot rule.
std::string ItemNameProblem(std::string_view name) {
  if (name.empty()) return "no item name";
  for (const char ch : name) {
    if (ch == '/' || ch == '\\') return "an item name holds no path separator";
    // The cast to unsigned char keeps bytes of 0x80 and above, which appear in UTF-8 names, from
    // being taken as control characters.
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
      return "an item name holds no control character";
  }
  if (name[0] == '.') return "an item name never starts with \".\"";
  return "";
}

}  // namespace zev
