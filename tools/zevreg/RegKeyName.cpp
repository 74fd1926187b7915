/*
 * Maps rooted key names to paths below HKEY_LOCAL_MACHINE, builds full and child names from such
 * paths, and moves keys at or below kWow64GatewayKey to kGatewayKey.
 */
#include "tools/zevreg/RegKeyName.h"

#include <string_view>

#include "platform/Ascii.h"
#include "platform/Registry.h"

namespace zev {
namespace {

// The other roots, in short and long forms and any letter case. They only select the clearer error
// message.
bool IsOtherRoot(const std::string& root) {
  static constexpr const char* kOthers[] = {
      "HKCU", "HKEY_CURRENT_USER", "HKCR", "HKEY_CLASSES_ROOT",
      "HKU",  "HKEY_USERS",        "HKCC", "HKEY_CURRENT_CONFIG"};
  for (const char* other : kOthers)
    if (EqualsIgnoreCase(root, other)) return true;
  return false;
}

}  // namespace

Status ParseRootedKey(const std::string& name, std::string* relative) {
  // A leading double backslash names another machine.
  if (name.rfind("\\\\", 0) == 0)
    return Status::Error("invalid key name \"" + name +
                         "\": remote registries are not supported, only the local one");
  const size_t sep = name.find('\\');
  // With no backslash the whole name is the root, so "HKLM" alone maps to the root path.
  const std::string root = name.substr(0, sep);
  if (EqualsIgnoreCase(root, "HKLM") || EqualsIgnoreCase(root, kRootKeyName)) {
    *relative = sep == std::string::npos ? std::string() : NormalizeKeyPath(name.substr(sep));
    return Status::Ok();
  }
  if (IsOtherRoot(root))
    return Status::Error("invalid key name \"" + name + "\": only " + kRootKeyName +
                         " (HKLM) is supported here, not " + root);
  return Status::Error("invalid key name \"" + name + "\": it must start with HKLM\\ or " +
                       kRootKeyName + "\\");
}

bool MapWow64GatewayKey(std::string* relative) {
  const std::string_view wow = kWow64GatewayKey;
  if (!StartsWithIgnoreCase(*relative, wow)) return false;
  // The match must end at a path boundary, so a sibling key whose name merely begins with the same
  // text is left alone.
  if (relative->size() > wow.size() && (*relative)[wow.size()] != '\\') return false;
  // Only the prefix is replaced; the rest of the path keeps its letter case.
  relative->replace(0, wow.size(), kGatewayKey);
  return true;
}

std::string FullKeyName(const std::string& relative) {
  return relative.empty() ? std::string(kRootKeyName) : kRootKeyName + ("\\" + relative);
}

std::string ChildKey(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "\\" + name;
}

}  // namespace zev
