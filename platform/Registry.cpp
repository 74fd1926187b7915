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

// SQLite's account of a statement that failed: the store could not be read or
// written. Turned into RegistryReadError or a Status by the public calls, which
// know what was being read.
class StoreFault : public std::runtime_error {
 public:
  explicit StoreFault(sqlite3* db) : std::runtime_error(sqlite3_errmsg(db)) {}
};

// A prepared statement that finalizes itself.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) : FDb(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr) != SQLITE_OK) throw StoreFault(db);
  }
  ~Stmt() { sqlite3_finalize(FStmt); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Bind(int i, const std::string& s) {
    sqlite3_bind_text(FStmt, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // True for a row, false when done. Any other result (a damaged page, not a
  // database, an I/O error, a lock held past the busy timeout) is a fault: taken
  // for "no row", it would make a damaged value read as absent.
  bool Row() {
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw StoreFault(FDb);
  }
  // Runs a statement that returns no rows.
  void Run() {
    if (Row()) throw std::logic_error("registry: statement returned a row");
  }
  sqlite3_stmt* Get() { return FStmt; }
  std::string Text(int col) {
    const auto* p = sqlite3_column_text(FStmt, col);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<size_t>(sqlite3_column_bytes(FStmt, col)))
             : std::string();
  }

 private:
  sqlite3* FDb;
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

std::string KeyPlace(const std::string& key) {
  return "HKLM" + (key.empty() ? std::string() : "\\" + key);
}

// Names a value the way operators find it with zevreg: "Port in HKLM\SOFTWARE\X",
// the key's default value as "(Default)".
std::string ValuePlace(const std::string& key, const std::string& name) {
  return (name.empty() ? std::string("(Default)") : name) + " in " + KeyPlace(key);
}

// A call that changes the store reports every failure as its Status.
template <class Change>
Status Changing(Change&& change) {
  try {
    return change();
  } catch (const std::exception& e) {
    return Status::Error(e.what());
  }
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

template <class Read>
auto Registry::Reading(const std::string& what, Read&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const StoreFault& e) {
    throw RegistryReadError(what + " cannot be read from the settings store " + FPath + ": " +
                            e.what());
  }
}

bool Registry::KeyExistsLocked(const std::string& key) {
  if (key.empty()) return true;  // the root always exists
  return Reading("key " + KeyPlace(key), [&] {
    Stmt st(FDb, "SELECT 1 FROM reg_keys WHERE path = ?1");
    return st.Bind(1, key).Row();
  });
}

bool Registry::KeyExists(const std::string& key) {
  std::lock_guard lock(FMutex);
  return KeyExistsLocked(NormalizeKeyPath(key));
}

Status Registry::CreateKey(const std::string& key) {
  std::lock_guard lock(FMutex);
  return Transaction([&] { return CreateKeyLocked(NormalizeKeyPath(key)); });
}

Status Registry::CreateKeyLocked(const std::string& key) {
  if (KeyExistsLocked(key)) return Status::Ok();
  if (Status s = CreateKeyLocked(ParentOf(key)); !s) return s;
  try {
    Stmt ins(FDb, "INSERT INTO reg_keys(path, parent, name) VALUES (?1, ?2, ?3)");
    ins.Bind(1, key).Bind(2, ParentOf(key)).Bind(3, LeafOf(key)).Run();
  } catch (const StoreFault& e) {
    return Status::Error("cannot create key " + key + ": " + e.what());
  }
  return Status::Ok();
}

Status Registry::DeleteKey(const std::string& key) {
  std::lock_guard lock(FMutex);
  const std::string k = NormalizeKeyPath(key);
  if (k.empty()) return Status::Error("the root key cannot be deleted");
  return Changing([&] {
    if (!KeyExistsLocked(k)) return Status::Error("key not found: " + k);
    return Transaction([&] {
      // The key itself plus every path below it ("k\" prefix, compared without case).
      Stmt dv(FDb,
              "DELETE FROM reg_values WHERE key = ?1 OR "
              "(length(key) > length(?1) AND substr(key, 1, length(?1) + 1) = ?1 || '\\' "
              "COLLATE NOCASE)");
      Stmt dk(FDb,
              "DELETE FROM reg_keys WHERE path = ?1 OR "
              "(length(path) > length(?1) AND substr(path, 1, length(?1) + 1) = ?1 || '\\' "
              "COLLATE NOCASE)");
      try {
        dv.Bind(1, k).Run();
        dk.Bind(1, k).Run();
      } catch (const StoreFault& e) {
        return Status::Error("cannot delete key " + k + ": " + e.what());
      }
      return Status::Ok();
    });
  });
}

std::vector<std::string> Registry::SubKeys(const std::string& key) {
  std::lock_guard lock(FMutex);
  const std::string k = NormalizeKeyPath(key);
  std::vector<std::string> out = Reading("the subkeys of " + KeyPlace(k), [&] {
    std::vector<std::string> names;
    Stmt st(FDb, "SELECT name FROM reg_keys WHERE parent = ?1");
    st.Bind(1, k);
    while (st.Row()) names.push_back(st.Text(0));
    return names;
  });
  std::sort(out.begin(), out.end(), LessNoCase);
  return out;
}

bool Registry::ValueExists(const std::string& key, const std::string& name) {
  return GetValue(key, name).has_value();
}

std::optional<RegValue> Registry::GetValue(const std::string& key, const std::string& name) {
  std::lock_guard lock(FMutex);
  return GetValueLocked(NormalizeKeyPath(key), name);
}

std::optional<RegValue> Registry::GetValueLocked(const std::string& key,
                                                 const std::string& name) {
  return Reading(ValuePlace(key, name), [&]() -> std::optional<RegValue> {
    Stmt st(FDb, "SELECT name, type, data FROM reg_values WHERE key = ?1 AND name = ?2");
    st.Bind(1, key).Bind(2, name);
    if (!st.Row()) return std::nullopt;
    return DecodeRegValue(st.Get());
  });
}

std::vector<RegValue> Registry::Values(const std::string& key) {
  std::lock_guard lock(FMutex);
  const std::string k = NormalizeKeyPath(key);
  std::vector<RegValue> out = Reading("the values of " + KeyPlace(k), [&] {
    std::vector<RegValue> values;
    Stmt st(FDb, "SELECT name, type, data FROM reg_values WHERE key = ?1");
    st.Bind(1, k);
    while (st.Row()) values.push_back(DecodeRegValue(st.Get()));
    return values;
  });
  std::sort(out.begin(), out.end(),
            [](const RegValue& a, const RegValue& b) { return LessNoCase(a.Name, b.Name); });
  return out;
}

Status Registry::SetValue(const std::string& key, const RegValue& value) {
  std::lock_guard lock(FMutex);
  const std::string k = NormalizeKeyPath(key);
  return Changing([&] {
    if (!KeyExistsLocked(k)) return Status::Error("key not found: " + k);
    try {
      // Changed in place: the row keeps its place in the name index, so a value
      // written every second (the heartbeat) changes one page of the store, not two.
      Stmt up(FDb, "UPDATE reg_values SET type = ?3, data = ?4 WHERE key = ?1 AND name = ?2");
      up.Bind(1, k).Bind(2, value.Name);
      sqlite3_bind_int64(up.Get(), 3, static_cast<sqlite3_int64>(value.Type));
      BindRegValueData(up.Get(), 4, value);
      up.Run();
      if (sqlite3_changes(FDb) > 0) return Status::Ok();
      Stmt ins(FDb, "INSERT INTO reg_values(key, name, type, data) VALUES (?1,?2,?3,?4)");
      ins.Bind(1, k).Bind(2, value.Name);
      sqlite3_bind_int64(ins.Get(), 3, static_cast<sqlite3_int64>(value.Type));
      BindRegValueData(ins.Get(), 4, value);
      ins.Run();
    } catch (const StoreFault& e) {
      return Status::Error("cannot write " + k + "\\" + value.Name + ": " + e.what());
    }
    return Status::Ok();
  });
}

Status Registry::DeleteValue(const std::string& key, const std::string& name) {
  std::lock_guard lock(FMutex);
  const std::string k = NormalizeKeyPath(key);
  try {
    Stmt st(FDb, "DELETE FROM reg_values WHERE key = ?1 AND name = ?2");
    st.Bind(1, k).Bind(2, name).Run();
  } catch (const std::exception& e) {
    return Status::Error("cannot delete " + k + "\\" + name + ": " + e.what());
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
