// Every seed and every saved finding of each fuzz target, run through the target
// again: the inputs that once crashed or broke a property must stay harmless, and
// the seeds show the properties hold on ordinary input. The directories are
// seeds/<target>/ and regressions/<target>/ beside this file, and the fixture folders
// that fixture-seeds.txt names for the target.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "FuzzTargets.h"

namespace zev::fuzz {
namespace {

namespace fs = std::filesystem;

// The folders of fixture-seeds.txt for the target.
std::vector<fs::path> FixtureFolders(const std::string& target) {
  std::vector<fs::path> folders;
  std::ifstream in(fs::path(ZEV_FUZZ_DIR) / "fixture-seeds.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, folder;
    if (words >> name >> folder && name == target)
      folders.push_back(fs::path(ZEV_FUZZ_DIR) / ".." / "fixtures" / folder);
  }
  return folders;
}

std::vector<fs::path> Inputs(const std::string& target) {
  std::vector<fs::path> dirs = FixtureFolders(target);
  for (const char* kind : {"seeds", "regressions"})
    dirs.push_back(fs::path(ZEV_FUZZ_DIR) / kind / target);
  std::vector<fs::path> files;
  for (const fs::path& dir : dirs) {
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class FuzzRegressionTest : public ::testing::TestWithParam<TFuzzTarget> {};

TEST_P(FuzzRegressionTest, SeedsAndFindingsPass) {
  const TFuzzTarget& target = GetParam();
  const std::vector<fs::path> inputs = Inputs(target.Name);
  EXPECT_FALSE(inputs.empty()) << "no seeds for " << target.Name;
  for (const fs::path& input : inputs) {
    const std::string bytes = ReadBytes(input.string());
    try {
      target.Run(bytes);
    } catch (const std::exception& e) {
      ADD_FAILURE() << input << ": " << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressionTest,
                         ::testing::ValuesIn(FuzzTargets().begin(), FuzzTargets().end()),
                         [](const auto& info) {
                           std::string name = info.param.Name;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace zev::fuzz
