// How a RegValue is laid out in a row of the registry store: text types as UTF-8
// text, numbers as integers, multi-strings as one text with NUL separators, every
// other type as a blob. Private to Registry.cpp; kept apart so the store's SQL and
// the value layout can be read on their own.
#pragma once

#include <sqlite3.h>

#include "platform/Registry.h"

namespace zev {

// Reads columns 0 (name), 1 (type) and 2 (data) of the current row.
RegValue DecodeRegValue(sqlite3_stmt* st);
// Binds the value's data to parameter index.
void BindRegValueData(sqlite3_stmt* st, int index, const RegValue& value);

}  // namespace zev
