#include "support/DamagedStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace zev::test {
namespace {

constexpr char kTableLeafPage = 0x0D;  // a table's leaf page, as SQLite marks it

struct StoreLayout {
  int PageSize = 0;
  int ValuesRoot = 0;  // the values table's first page, counted from 1
};

// Reads where the values table starts and checkpoints the WAL into the file (the
// read comes first: a connection finds the store in WAL mode only when it reads).
StoreLayout Checkpoint(const std::string& path) {
  StoreLayout layout;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT (SELECT page_size FROM pragma_page_size), rootpage FROM "
                     "sqlite_master WHERE name = 'reg_values'",
                     -1, &st, nullptr);
  if (sqlite3_step(st) == SQLITE_ROW) {
    layout.PageSize = sqlite3_column_int(st, 0);
    layout.ValuesRoot = sqlite3_column_int(st, 1);
  }
  sqlite3_finalize(st);
  int walFrames = -1, copied = -1;
  EXPECT_EQ(sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &walFrames, &copied),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  EXPECT_EQ(walFrames, copied) << path;
  sqlite3_close(db);
  EXPECT_GT(layout.ValuesRoot, 1) << path;
  return layout;
}

std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

void OverwritePage(std::vector<char>& file, const StoreLayout& layout) {
  uint32_t x = 0x2545F491;  // any fixed garbage will do; fixed keeps runs alike
  const size_t begin = static_cast<size_t>(layout.ValuesRoot - 1) * layout.PageSize;
  ASSERT_LE(begin + layout.PageSize, file.size());
  for (size_t i = begin; i < begin + static_cast<size_t>(layout.PageSize); ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    file[i] = static_cast<char>(x);
  }
}

// The row is found by its key and name in a table leaf page (the index pages hold
// them too, but are marked otherwise). Before the key text lie the header's size
// and the four column types, one byte each for short texts: a five-byte number
// there claims a header far longer than the row, which SQLite reports as damage.
void BreakRow(std::vector<char>& file, const StoreLayout& layout, const std::string& key,
              const std::string& name) {
  const std::string needle = key + name;
  const size_t pageSize = static_cast<size_t>(layout.PageSize);
  for (size_t page = 0; page + pageSize <= file.size(); page += pageSize) {
    if (file[page + (page == 0 ? 100 : 0)] != kTableLeafPage) continue;
    const auto first = file.begin() + static_cast<std::ptrdiff_t>(page);
    const auto at = std::search(first, first + static_cast<std::ptrdiff_t>(pageSize),
                                needle.begin(), needle.end());
    if (at == first + static_cast<std::ptrdiff_t>(pageSize)) continue;
    const size_t header = static_cast<size_t>(at - file.begin()) - 5;
    const char huge[] = {'\xFF', '\xFF', '\xFF', '\xFF', '\x7F'};
    std::copy(std::begin(huge), std::end(huge), file.begin() + static_cast<std::ptrdiff_t>(header));
    return;
  }
  ADD_FAILURE() << "no row of " << name << " in " << key;
}

}  // namespace

const char* StoreDamageName(StoreDamage damage) {
  switch (damage) {
    case StoreDamage::PageOverwritten:
      return "page overwritten";
    case StoreDamage::Truncated:
      return "truncated to 0 bytes";
    case StoreDamage::NotADatabase:
      return "not a database";
    case StoreDamage::ValueRowUnreadable:
      return "a value's row unreadable";
  }
  return "?";
}

void DamageStore(const std::string& path, StoreDamage damage, const std::string& key,
                 const std::string& name) {
  const StoreLayout layout = Checkpoint(path);
  std::vector<char> file = ReadAll(path);
  switch (damage) {
    case StoreDamage::PageOverwritten:
      OverwritePage(file, layout);
      break;
    case StoreDamage::Truncated:
      file.clear();
      break;
    case StoreDamage::NotADatabase: {
      const std::string text = "settings: see the operators' wiki\n";
      file.assign(text.begin(), text.end());
      break;
    }
    case StoreDamage::ValueRowUnreadable:
      BreakRow(file, layout, key, name);
      break;
  }
  WriteAll(path, file);
}

void SeeDamage(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, "PRAGMA user_version = 7", nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

}  // namespace zev::test
