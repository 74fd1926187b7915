// DamagedStore: a settings store damaged the ways disks and people damage one - a
// page overwritten with garbage, the file cut to nothing, another file in its
// place, one value's row unreadable - for the tests of what the gateway does with
// a store it cannot read. Test threads only; failures are gtest failures.
#pragma once

#include <string>

namespace zev::test {

enum class StoreDamage {
  PageOverwritten,     // the first page of the values table is garbage
  Truncated,           // the file is empty (0 bytes)
  NotADatabase,        // a text file in its place
  ValueRowUnreadable,  // the row of one value claims a header longer than itself
};

// Readable names for test traces: "page overwritten", ...
const char* StoreDamageName(StoreDamage damage);

// Damages the store at path. Its WAL is checkpointed into the file first, so the
// damage is what every connection reads; connections still open keep the pages
// they hold until SeeDamage. ValueRowUnreadable damages the row of name in key
// (key as stored, e.g. "SOFTWARE\\ZU-Dudazida\\Global"; a short key and name, so
// that the row's header is five bytes).
void DamageStore(const std::string& path, StoreDamage damage, const std::string& key = "",
                 const std::string& name = "");

// Commits a change that touches no setting (the store's user version), so
// connections still open drop the pages they hold and read the damaged ones.
void SeeDamage(const std::string& path);

}  // namespace zev::test
