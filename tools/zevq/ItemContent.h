// ItemContent: what `zevq show` tells of an item's content, read from its start
// and not decoded: for a job file its tagged lines without the long texts (the
// subject and body in hex and the body: SB, MB, MS); for a mail its envelope lines
// and its main header fields (sender, recipients, subject, date, id), folded lines
// joined. Texts in the gateway's code page become UTF-8.
//
// The file's bytes come from anywhere: only the first 64 KiB are read, each value
// is clipped, and printing makes them safe for a terminal (TerminalText).
// Stateless; any thread. Failure: an unreadable file gives no lines.
#pragma once

#include <string>
#include <vector>

namespace zev {

struct TContentLine {
  std::string Field;  // a job file's tag ("TR") or a header field's name ("Subject")
  std::string Value;
};

std::vector<TContentLine> DescribeContent(const std::string& path);

}  // namespace zev
