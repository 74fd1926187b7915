#include "platform/NativePath.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zev {

std::string ZevHome() {
  const char* env = std::getenv("ZEV_HOME");
  return (env && *env) ? std::string(env) : std::string("/var/lib/zevlink");
}

std::string RegistryPath() { return ZevHome() + "/registry.db"; }

std::string NativePath(const std::string& configured) {
  std::string rest = configured;
  std::string prefix;
  if (configured.size() >= 2 && std::isalpha(static_cast<unsigned char>(configured[0])) &&
      configured[1] == ':') {
    prefix = ZevHome() + "/drives/" +
             static_cast<char>(std::tolower(static_cast<unsigned char>(configured[0])));
    rest = configured.substr(2);
    if (!rest.empty() && rest[0] != '\\' && rest[0] != '/') rest = "/" + rest;
  }
  for (char& c : rest)
    if (c == '\\') c = '/';
  return prefix + rest;
}

bool ForceDirectories(const std::string& nativeDir) {
  std::error_code ec;
  std::filesystem::create_directories(nativeDir, ec);
  return std::filesystem::is_directory(nativeDir, ec);
}

}  // namespace zev
