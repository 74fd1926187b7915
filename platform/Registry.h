// Registry: the gateway's settings store, replacing the HKEY_LOCAL_MACHINE hive.
// Keys are backslash-separated paths below HKLM ("SOFTWARE\ZU-Dudazida\Global");
// key paths and value names compare case-insensitively (ASCII), as on Windows,
// and keep the spelling they were created with. Values are typed like the hive's.
//
// Storage is one SQLite file ($ZEV_HOME/registry.db, mode 0600) in WAL mode with a
// busy timeout, so both daemons and zevreg may read and write it at once. One
// Registry object serialises its own calls; share one per process or open several.
// Only a missing file is made into a new store; an existing file that is empty or
// not a store is refused by Open, never made over.
//
// Errors: a store that cannot be read (a damaged page or row, not a database, an
// I/O error, a lock held past the busy timeout) is never taken for an absent key
// or value: the readers throw RegistryReadError naming the store and the key or
// value. The typed readers also throw RegistryError for a missing value or a value
// of another type (the configuration readers rely on that to stop a read); every
// call that changes the store reports failure through its Status result.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Status.h"

struct sqlite3;

namespace zev {

// Windows' numbers, so exported .reg files and type names map one to one.
enum class RegType : uint32_t {
  None = 0,
  Sz = 1,
  ExpandSz = 2,
  Binary = 3,
  Dword = 4,
  MultiSz = 7,
  Qword = 11,
};

// "REG_SZ" etc.; "REG_UNKNOWN(n)" for other numbers.
std::string RegTypeName(RegType type);
// Parses "REG_SZ" etc. (any letter case); nullopt for an unknown name.
std::optional<RegType> RegTypeFromName(const std::string& name);

struct RegValue {
  std::string Name;  // "" is the key's default value
  RegType Type = RegType::Sz;
  std::string Text;                // Sz, ExpandSz (UTF-8)
  uint64_t Number = 0;             // Dword, Qword
  std::vector<std::string> Lines;  // MultiSz (UTF-8)
  std::vector<uint8_t> Bytes;      // Binary, None and any other type

  static RegValue String(std::string name, std::string text, RegType type = RegType::Sz);
  static RegValue Dword(std::string name, uint32_t number);
  static RegValue MultiString(std::string name, std::vector<std::string> lines);
  static RegValue Raw(std::string name, RegType type, std::vector<uint8_t> bytes);
};

class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The store itself could not be read: "ArchiveDays in HKLM\SOFTWARE\ZU-Dudazida\Global
// cannot be read from the settings store /var/lib/zevlink/registry.db: database disk
// image is malformed". A reader that gets it must not fall back to a default.
class RegistryReadError : public RegistryError {
 public:
  using RegistryError::RegistryError;
};

class Registry {
 public:
  // Opens the store at path, creating it when the file is missing (built aside and
  // linked into place, so no program sees it half made). An existing file that is
  // empty, not a database or without the store's tables is an error naming it.
  static std::unique_ptr<Registry> Open(const std::string& path, Status* status = nullptr);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  const std::string& Path() const { return FPath; }

  // The readers below throw RegistryReadError when the store cannot be read.
  bool KeyExists(const std::string& key);
  // Creates the key and any missing parents; ok if it already exists.
  Status CreateKey(const std::string& key);
  // Deletes the key, its values and every subkey; error if it does not exist.
  Status DeleteKey(const std::string& key);
  // Names of the direct subkeys, in their stored spelling, sorted case-insensitively.
  std::vector<std::string> SubKeys(const std::string& key);

  bool ValueExists(const std::string& key, const std::string& name);
  std::optional<RegValue> GetValue(const std::string& key, const std::string& name);
  // All values of the key, sorted by name case-insensitively.
  std::vector<RegValue> Values(const std::string& key);
  // Writes a value; the key must exist. An existing value keeps the spelling of its
  // name, as on Windows, and is changed in place.
  Status SetValue(const std::string& key, const RegValue& value);
  // Error if the value does not exist.
  Status DeleteValue(const std::string& key, const std::string& name);

  // Typed readers: throw RegistryError when the value is absent or of another type,
  // RegistryReadError when the store cannot be read.
  // The message names the value, its key and the types, for an operator to fix it:
  // "ZevDistPort in HKLM\SOFTWARE\ZU-Dudazida\Global is a REG_SZ, expected REG_DWORD",
  // "ZevDistPort in HKLM\SOFTWARE\ZU-Dudazida\Global does not exist".
  uint32_t ReadDword(const std::string& key, const std::string& name);
  // Accepts REG_SZ and REG_EXPAND_SZ; the text is returned unexpanded.
  std::string ReadString(const std::string& key, const std::string& name);

  // Runs body in one transaction: everything it wrote is kept only if it returns
  // ok and throws nothing; otherwise nothing of it is kept.
  Status Transaction(const std::function<Status()>& body);

 private:
  explicit Registry(std::string path, sqlite3* db);
  // Opens a file known to exist and checks that it is a store.
  static std::unique_ptr<Registry> OpenExisting(const std::string& path, Status* status);
  Status Exec(const char* sql);
  // Runs read; a store that cannot be read becomes RegistryReadError naming what
  // (a value, a key) and the store.
  template <class Read>
  auto Reading(const std::string& what, Read&& read) -> decltype(read());
  bool KeyExistsLocked(const std::string& key);
  Status CreateKeyLocked(const std::string& key);
  std::optional<RegValue> GetValueLocked(const std::string& key, const std::string& name);
  // The value if its type is one of accepted; the first accepted type is the one the
  // error message names as expected.
  RegValue ReadTyped(const std::string& key, const std::string& name,
                     std::initializer_list<RegType> accepted);

  std::string FPath;
  sqlite3* FDb = nullptr;
  std::recursive_mutex FMutex;
};

// Key path helpers: trims separators and folds duplicate backslashes.
std::string NormalizeKeyPath(const std::string& key);

}  // namespace zev
