#include "platform/Registry.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/Ascii.h"
#include "platform/RegistryCodec.h"

namespace zev {
namespace {

constexpr int kBusyTimeoutMs = 10000;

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

// A prepared statement that finalizes itself.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr) != SQLITE_OK)
      throw RegistryError(std::string("registry: ") + sqlite3_errmsg(db));
  }
  ~Stmt() { sqlite3_finalize(FStmt); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Bind(int i, const std::string& s) {
    sqlite3_bind_text(FStmt, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return sqlite3_step(FStmt); }
  sqlite3_stmt* Get() { return FStmt; }
  std::string Text(int col) {
    const auto* p = sqlite3_column_text(FStmt, col);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<size_t>(sqlite3_column_bytes(FStmt, col)))
             : std::string();
  }

 private:
  sqlite3_stmt* FStmt = nullptr;
};

std::string ParentOf(const std::string& key) {
  const auto pos = key.rfind('\\');
  return pos == std::string::npos ? std::string() : key.substr(0, pos);
}

std::string LeafOf(const std::string& key) {
  const auto pos = key.rfind('\\');
  return pos == std::string::npos ? key : key.substr(pos + 1);
}

bool LessNoCase(const std::string& a, const std::string& b) { return CompareIgnoreCase(a, b) < 0; }

// Names a value the way operators find it with zevreg: "Port in HKLM\SOFTWARE\X",
// the key's default value as "(Default)".
std::string ValuePlace(const std::string& key, const std::string& name) {
  return (name.empty() ? std::string("(Default)") : name) + " in HKLM" +
         (key.empty() ? std::string() : "\\" + key);
}

}  // namespace

std::string NormalizeKeyPath(const std::string& key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '/') c = '\\';  // tolerate forward slashes typed by operators
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

namespace {

// zevreg run by root on a state root that the service account owns (sudo zevreg
// add ... after installing the package) must not leave the store to root: the
// daemons could no longer open it. So the store follows its folder's owner.
void GiveToFolderOwner(const std::string& path) {
  if (::geteuid() != 0) return;
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct stat dir {};
  struct stat file {};
  if (::stat(folder.c_str(), &dir) != 0 || dir.st_uid == 0) return;
  if (::stat(path.c_str(), &file) != 0 || file.st_uid == dir.st_uid) return;
  for (const char* suffix : {"", "-wal", "-shm"})
    (void)::chown((path + suffix).c_str(), dir.st_uid, dir.st_gid);
}

}  // namespace

std::unique_ptr<Registry> Registry::Open(const std::string& path, Status* status) {
  // The store holds passwords among the settings: readable by the owner only,
  // including the WAL and shared-memory files SQLite creates beside it.
  const mode_t oldMask = umask(077);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                     SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
  umask(oldMask);
  if (rc != SQLITE_OK) {
    if (status)
      *status = Status::Error("cannot open registry " + path + ": " +
                              (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    sqlite3_close(db);
    return nullptr;
  }
  chmod(path.c_str(), 0600);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  std::unique_ptr<Registry> reg(new Registry(path, db));
  Status s = reg->Exec("PRAGMA journal_mode=WAL;");
  if (s) s = reg->Exec("PRAGMA synchronous=NORMAL;");
  if (s) s = reg->Exec(kSchema);
  GiveToFolderOwner(path);
  if (!s) {
    if (status) *status = Status::Error("cannot open registry " + path + ": " + s.message());
    return nullptr;
  }
  if (status) *status = Status::Ok();
  return reg;
}

Registry::Registry(std::string path, sqlite3* db) : FPath(std::move(path)), FDb(db) {}

Registry::~Registry() { sqlite3_close(FDb); }

Status Registry::Exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(FDb, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    Status s = Status::Error(err ? err : sqlite3_errmsg(FDb));
    sqlite3_free(err);
    return s;
  }
  return Status::Ok();
}

bool Registry::KeyExists(const std::string& key) {
  std::lock_guard lock(FMutex);
  try {
    const std::string k = NormalizeKeyPath(key);
    if (k.empty()) return true;  // the root always exists
    Stmt st(FDb, "SELECT 1 FROM reg_keys WHERE path = ?1");
    return st.Bind(1, k).Step() == SQLITE_ROW;
  } catch (const RegistryError&) {
    return false;
  }
}

Status Registry::CreateKey(const std::string& key) {
  std::lock_guard lock(FMutex);
  return Transaction([&] { return CreateKeyLocked(NormalizeKeyPath(key)); });
}

Status Registry::CreateKeyLocked(const std::string& key) {
  if (key.empty()) return Status::Ok();
  Stmt probe(FDb, "SELECT 1 FROM reg_keys WHERE path = ?1");
  if (probe.Bind(1, key).Step() == SQLITE_ROW) return Status::Ok();
  if (Status s = CreateKeyLocked(ParentOf(key)); !s) return s;
  Stmt ins(FDb, "INSERT INTO reg_keys(path, parent, name) VALUES (?1, ?2, ?3)");
  ins.Bind(1, key).Bind(2, ParentOf(key)).Bind(3, LeafOf(key));
  if (ins.Step() != SQLITE_DONE)
    return Status::Error("cannot create key " + key + ": " + sqlite3_errmsg(FDb));
  return Status::Ok();
}

Status Registry::DeleteKey(const std::string& key) {
  std::lock_guard lock(FMutex);
  const std::string k = NormalizeKeyPath(key);
  if (k.empty()) return Status::Error("the root key cannot be deleted");
  if (!KeyExists(k)) return Status::Error("key not found: " + k);
  return Transaction([&] {
    // The key itself plus every path below it ("k\" prefix, compared without case).
    Stmt dv(FDb,
            "DELETE FROM reg_values WHERE key = ?1 OR "
            "(length(key) > length(?1) AND substr(key, 1, length(?1) + 1) = ?1 || '\\' "
            "COLLATE NOCASE)");
    dv.Bind(1, k);
    Stmt dk(FDb,
            "DELETE FROM reg_keys WHERE path = ?1 OR "
            "(length(path) > length(?1) AND substr(path, 1, length(?1) + 1) = ?1 || '\\' "
            "COLLATE NOCASE)");
    dk.Bind(1, k);
    if (dv.Step() != SQLITE_DONE || dk.Step() != SQLITE_DONE)
      return Status::Error("cannot delete key " + k + ": " + sqlite3_errmsg(FDb));
    return Status::Ok();
  });
}

std::vector<std::string> Registry::SubKeys(const std::string& key) {
  std::lock_guard lock(FMutex);
  std::vector<std::string> out;
  try {
    Stmt st(FDb, "SELECT name FROM reg_keys WHERE parent = ?1");
    st.Bind(1, NormalizeKeyPath(key));
    while (st.Step() == SQLITE_ROW) out.push_back(st.Text(0));
  } catch (const RegistryError&) {
    return {};
  }
  std::sort(out.begin(), out.end(), LessNoCase);
  return out;
}

bool Registry::ValueExists(const std::string& key, const std::string& name) {
  return GetValue(key, name).has_value();
}

std::optional<RegValue> Registry::GetValue(const std::string& key, const std::string& name) {
  std::lock_guard lock(FMutex);
  try {
    return GetValueLocked(NormalizeKeyPath(key), name);
  } catch (const RegistryError&) {
    return std::nullopt;
  }
}

std::optional<RegValue> Registry::GetValueLocked(const std::string& key,
                                                 const std::string& name) {
  Stmt st(FDb, "SELECT name, type, data FROM reg_values WHERE key = ?1 AND name = ?2");
  st.Bind(1, key).Bind(2, name);
  if (st.Step() != SQLITE_ROW) return std::nullopt;
  return DecodeRegValue(st.Get());
}

std::vector<RegValue> Registry::Values(const std::string& key) {
  std::lock_guard lock(FMutex);
  std::vector<RegValue> out;
  try {
    Stmt st(FDb, "SELECT name, type, data FROM reg_values WHERE key = ?1");
    st.Bind(1, NormalizeKeyPath(key));
    while (st.Step() == SQLITE_ROW) out.push_back(DecodeRegValue(st.Get()));
  } catch (const RegistryError&) {
    return {};
  }
  std::sort(out.begin(), out.end(),
            [](const RegValue& a, const RegValue& b) { return LessNoCase(a.Name, b.Name); });
  return out;
}

Status Registry::SetValue(const std::string& key, const RegValue& value) {
  std::lock_guard lock(FMutex);
  const std::string k = NormalizeKeyPath(key);
  try {
    if (!k.empty()) {
      Stmt probe(FDb, "SELECT 1 FROM reg_keys WHERE path = ?1");
      if (probe.Bind(1, k).Step() != SQLITE_ROW) return Status::Error("key not found: " + k);
    }
    // REPLACE keeps the new spelling of the name, as Windows keeps the stored one;
    // either is fine since lookups ignore case.
    Stmt st(FDb, "INSERT OR REPLACE INTO reg_values(key, name, type, data) VALUES (?1,?2,?3,?4)");
    st.Bind(1, k).Bind(2, value.Name);
    sqlite3_bind_int64(st.Get(), 3, static_cast<sqlite3_int64>(value.Type));
    BindRegValueData(st.Get(), 4, value);
    if (st.Step() != SQLITE_DONE)
      return Status::Error("cannot write " + k + "\\" + value.Name + ": " + sqlite3_errmsg(FDb));
  } catch (const RegistryError& e) {
    return Status::Error(e.what());
  }
  return Status::Ok();
}

Status Registry::DeleteValue(const std::string& key, const std::string& name) {
  std::lock_guard lock(FMutex);
  const std::string k = NormalizeKeyPath(key);
  try {
    Stmt st(FDb, "DELETE FROM reg_values WHERE key = ?1 AND name = ?2");
    st.Bind(1, k).Bind(2, name);
    if (st.Step() != SQLITE_DONE)
      return Status::Error("cannot delete " + k + "\\" + name + ": " + sqlite3_errmsg(FDb));
  } catch (const RegistryError& e) {
    return Status::Error(e.what());
  }
  if (sqlite3_changes(FDb) == 0) return Status::Error("value not found: " + k + "\\" + name);
  return Status::Ok();
}

RegValue Registry::ReadTyped(const std::string& key, const std::string& name,
                             std::initializer_list<RegType> accepted) {
  std::lock_guard lock(FMutex);
  const std::string k = NormalizeKeyPath(key);
  auto v = GetValueLocked(k, name);
  if (!v) throw RegistryError(ValuePlace(k, name) + " does not exist");
  if (std::find(accepted.begin(), accepted.end(), v->Type) == accepted.end())
    throw RegistryError(ValuePlace(k, name) + " is a " + RegTypeName(v->Type) + ", expected " +
                        RegTypeName(*accepted.begin()));
  return std::move(*v);
}

uint32_t Registry::ReadDword(const std::string& key, const std::string& name) {
  return static_cast<uint32_t>(ReadTyped(key, name, {RegType::Dword}).Number);
}

std::string Registry::ReadString(const std::string& key, const std::string& name) {
  return ReadTyped(key, name, {RegType::Sz, RegType::ExpandSz}).Text;
}

Status Registry::Transaction(const std::function<Status()>& body) {
  std::lock_guard lock(FMutex);
  // Nested use (a transaction inside a transaction) joins the outer one.
  if (!sqlite3_get_autocommit(FDb)) return body();
  // IMMEDIATE takes the write lock up front, so a concurrent writer waits on the
  // busy timeout instead of failing half-way with SQLITE_BUSY.
  if (Status s = Exec("BEGIN IMMEDIATE;"); !s) return s;
  Status result;
  try {
    result = body();
  } catch (const std::exception& e) {
    result = Status::Error(e.what());
  }
  if (result.ok()) {
    if (Status s = Exec("COMMIT;"); !s) {
      Exec("ROLLBACK;");
      return s;
    }
  } else {
    Exec("ROLLBACK;");
  }
  return result;
}

}  // namespace zev
