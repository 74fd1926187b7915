// TempHome: a fresh $ZEV_HOME for one test. Creates a temporary directory, points
// ZEV_HOME at it for the test's lifetime and removes it afterwards.
#pragma once

#include <string>

namespace zev::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& Path() const { return FPath; }
  // A path below the temporary home.
  std::string operator/(const std::string& rel) const { return FPath + "/" + rel; }

 private:
  std::string FPath;
  std::string FOldHome;
  bool FHadOldHome = false;
};

// Writes text to a file (creating parent directories); returns false on failure.
bool WriteFile(const std::string& path, const std::string& content);
// The whole content of a file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace zev::test
