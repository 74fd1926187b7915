// How fast NativePath maps configured paths, which the distributor does many times
// per mail and the listener threads once per received mail. Builds a small state
// root like a running gateway's (work folders, a drop directory holding 1000 mails)
// below a temporary $ZEV_HOME and maps paths into it:
//   bench/NativePathBench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/NativePath.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMailsInDrop = 1000;

// The temporary state root, made once for every benchmark of the run.
class TBenchHome {
 public:
  TBenchHome() {
    char tmpl[] = "/tmp/zev-bench-XXXXXX";
    FRoot = mkdtemp(tmpl);
    setenv("ZEV_HOME", FRoot.c_str(), 1);
    const fs::path c = FRoot + "/drives/c";
    fs::create_directories(c / "zevlink/work/monitor");
    fs::create_directories(c / "inetpub/mailroot/Badmail");
    fs::create_directories(c / "inetpub/mailroot/drop");
    for (int i = 0; i < kMailsInDrop; ++i) {
      std::string name = "m";  // appended, not "m" + ...: GCC 12 warns falsely on that
      name += std::to_string(i);
      std::ofstream(c / "inetpub/mailroot/drop" / (name + ".eml")) << "x";
    }
  }
  ~TBenchHome() { fs::remove_all(FRoot); }

 private:
  std::string FRoot;
};

TBenchHome& Home() {
  static TBenchHome home;
  return home;
}

void Map(benchmark::State& state, const std::string& configured) {
  Home();
  for (auto _ : state) benchmark::DoNotOptimize(zev::NativePath(configured));
  state.SetItemsProcessed(state.iterations());
}

// A folder as configured, and as another value spells it.
void BM_DirectoryExactCase(benchmark::State& s) { Map(s, "c:\\zevlink\\work\\monitor"); }
void BM_DirectoryOtherCase(benchmark::State& s) { Map(s, "C:\\Zevlink\\Work\\MONITOR"); }
// A mail file the worker pass opens, in a directory of 1000; named in another case,
// every entry is compared.
void BM_MailFileExactCase(benchmark::State& s) { Map(s, "c:\\inetpub\\mailroot\\drop\\m500.eml"); }
void BM_MailFileOtherCase(benchmark::State& s) { Map(s, "c:\\Inetpub\\MailRoot\\Drop\\M500.EML"); }
// A name not there yet: every entry of the directory is compared.
void BM_NewFileInLargeDirectory(benchmark::State& s) {
  Map(s, "c:\\inetpub\\mailroot\\drop\\new.tmp");
}
// Nothing of it exists below the drive.
void BM_MissingTree(benchmark::State& s) { Map(s, "d:\\gw\\logs\\traces"); }
// A native path: only the separators change.
void BM_NativePath(benchmark::State& s) { Map(s, "/var/spool/zev\\tmp"); }

BENCHMARK(BM_DirectoryExactCase)->Threads(1)->Threads(2);
BENCHMARK(BM_DirectoryOtherCase)->Threads(1)->Threads(2);
BENCHMARK(BM_MailFileExactCase);
BENCHMARK(BM_MailFileOtherCase);
BENCHMARK(BM_NewFileInLargeDirectory);
BENCHMARK(BM_MissingTree);
BENCHMARK(BM_NativePath);

}  // namespace

BENCHMARK_MAIN();
