#include "support/TempHome.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zev::test {

TempHome::TempHome() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zevtest-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  FPath = tmpl;
  if (const char* old = std::getenv("ZEV_HOME")) {
    FHadOldHome = true;
    FOldHome = old;
  }
  setenv("ZEV_HOME", FPath.c_str(), 1);
}

TempHome::~TempHome() {
  if (FHadOldHome)
    setenv("ZEV_HOME", FOldHome.c_str(), 1);
  else
    unsetenv("ZEV_HOME");
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace zev::test
