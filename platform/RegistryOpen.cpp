// Opening the settings store, and making a new one where none exists. Kept apart
// from the store's reads and writes (Registry.cpp): this part decides what counts
// as a store at all.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/AtomicFile.h"
#include "platform/Registry.h"

namespace zev {
namespace {

constexpr int kBusyTimeoutMs = 10000;

// The WAL is checkpointed at 64 pages (256 KB with 4 KB pages) instead of SQLite's
// 1000 and cut back to 512 KB after a checkpoint: the daemons write a page or two a
// second, so a larger WAL only holds old copies of the same few pages. A large
// import grows it for a while; the next checkpoint cuts it back.
constexpr const char* kWalSettings =
    "PRAGMA wal_autocheckpoint=64;"
    "PRAGMA journal_size_limit=524288;";

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS reg_keys ("
    "  path TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,"
    "  parent TEXT NOT NULL COLLATE NOCASE,"
    "  name TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS reg_keys_parent ON reg_keys(parent);"
    "CREATE TABLE IF NOT EXISTS reg_values ("
    "  key TEXT NOT NULL COLLATE NOCASE,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  type INTEGER NOT NULL,"
    "  data,"
    "  PRIMARY KEY (key, name));";

// The store's two tables, counted; reading them is also the first read of the
// file, where a file that is not a database shows.
constexpr const char* kTablesPresent =
    "SELECT count(*) = 2 FROM sqlite_master WHERE type = 'table' AND "
    "name IN ('reg_keys', 'reg_values')";

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// zevreg run by root on a state root that the service account owns (sudo zevreg
// add ... after installing the package) must not leave the store to root: the
// daemons could no longer open it. So the store follows its folder's owner.
void GiveToFolderOwner(const std::string& path) {
  if (::geteuid() != 0) return;
  struct stat dir {};
  struct stat file {};
  if (::stat(FolderOf(path).c_str(), &dir) != 0 || dir.st_uid == 0) return;
  if (::stat(path.c_str(), &file) != 0 || file.st_uid == dir.st_uid) return;
  for (const char* suffix : {"", "-wal", "-shm"})
    (void)::chown((path + suffix).c_str(), dir.st_uid, dir.st_gid);
}

Status ExecOn(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK) return Status::Ok();
  Status s = Status::Error(err ? err : sqlite3_errmsg(db));
  sqlite3_free(err);
  return s;
}

// Ok when the database holds the store's tables; a database of another program
// is not taken over.
Status CheckTables(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, kTablesPresent, -1, &st, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(st);
  Status s;
  if (rc != SQLITE_ROW)
    s = Status::Error(sqlite3_errmsg(db));
  else if (sqlite3_column_int(st, 0) != 1)
    s = Status::Error("the file holds no settings tables");
  sqlite3_finalize(st);
  return s;
}

// A new, empty store in the file at aside (which exists and is empty).
Status BuildStore(const std::string& aside) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(aside.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  Status s = rc == SQLITE_OK ? Status::Ok() : Status::Error(sqlite3_errstr(rc));
  if (s) s = ExecOn(db, "PRAGMA journal_mode=WAL;");
  if (s) s = ExecOn(db, kSchema);
  // Closing the only connection checkpoints the WAL into the file and removes it.
  if (sqlite3_close(db) != SQLITE_OK && s) s = Status::Error("cannot close the new store");
  return s;
}

// Makes a store at path unless a file is there. The store is built aside and linked
// into place: another program never opens it half made, and of two programs that
// start at once on a missing store, both go on with the one linked first.
Status CreateIfMissing(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return Status::Error("it is not a file");
    // SQLite would take an empty file for an empty database and fill it with
    // empty tables: a store cut to nothing would come back without its settings.
    if (st.st_size == 0)
      return Status::Error(
          "the file is empty (0 bytes); restore it from a backup, or remove it to start "
          "with an empty store");
    return Status::Ok();
  }
  if (errno != ENOENT) return Status::FromErrno("cannot look at the file", errno);
  std::string aside = path + ".new-XXXXXX";
  const int fd = ::mkstemp(aside.data());
  if (fd < 0) return Status::FromErrno("cannot create a file beside it", errno);
  ::close(fd);
  Status s = BuildStore(aside);
  if (s) {
    const int file = ::open(aside.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0 || ::fsync(file) != 0) s = Status::FromErrno("cannot sync the new store", errno);
    if (file >= 0) ::close(file);
  }
  if (s && ::link(aside.c_str(), path.c_str()) != 0 && errno != EEXIST)
    s = Status::FromErrno("cannot link the new store into place", errno);
  ::unlink(aside.c_str());
  if (s) s = SyncDirectory(FolderOf(path));
  return s;
}

}  // namespace

std::unique_ptr<Registry> Registry::Open(const std::string& path, Status* status) {
  // The store holds passwords among the settings: readable by the owner only,
  // including the WAL and shared-memory files SQLite creates beside it.
  const mode_t oldMask = umask(077);
  Status s = CreateIfMissing(path);
  std::unique_ptr<Registry> reg;
  if (s) reg = OpenExisting(path, &s);
  umask(oldMask);
  if (!s) reg.reset();
  if (status) *status = s ? s : Status::Error("cannot open registry " + path + ": " + s.message());
  return reg;
}

std::unique_ptr<Registry> Registry::OpenExisting(const std::string& path, Status* status) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE: a store that vanished since is not made again here.
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    *status = Status::Error(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  std::unique_ptr<Registry> reg(new Registry(path, db));
  // Looked at before anything is written: a database of another program is left
  // as it was.
  Status s = CheckTables(db);
  if (s) s = reg->Exec("PRAGMA journal_mode=WAL;");
  if (s) s = reg->Exec("PRAGMA synchronous=NORMAL;");
  if (s) s = reg->Exec(kWalSettings);
  *status = s;
  if (!s) return nullptr;
  chmod(path.c_str(), 0600);
  GiveToFolderOwner(path);
  return reg;
}

}  // namespace zev
