/*
 * Holds the table of fuzz targets with their names and longest inputs, looks a target up by name,
 * and gives the targets a scratch directory for the process. ScratchDir makes that directory on
 * first call, points ZEV_HOME at it and registers its removal at exit. ScratchSubdir builds on it
 * and empties the subdirectory, so a target starts without old files.
 */
#include "FuzzTargets.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zev::fuzz {
namespace {

namespace fs = std::filesystem;

// clang-format off
constexpr TFuzzTarget kTargets[] = {
    {"mail-decoder",   FuzzMailDecoder,   64 * 1024},
    {"smtp-session",   FuzzSmtpSession,   16 * 1024},
    {"console-line",   FuzzConsoleLine,   4 * 1024},
    {"smtp-rules",     FuzzSmtpRules,     8 * 1024},
    {"reg-file",       FuzzRegFile,       16 * 1024},
    {"html-to-text",   FuzzHtmlToText,    16 * 1024},
    {"allow-list",     FuzzAllowList,     1024},
    {"queue-state",    FuzzQueueState,    256},
    {"cluster-answer", FuzzClusterAnswer, 16 * 1024},
    {"xmlrpc-answer",  FuzzXmlRpcAnswer,  32 * 1024},
};
// clang-format on

std::string MakeScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR falls back to /tmp as well; mkdtemp replaces the XXXXXX in place, so pattern
  // holds the made name afterwards.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zev-fuzz-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create " + pattern);
  ::setenv("ZEV_HOME", pattern.c_str(), 1);
  return pattern;
}

}  // namespace

std::span<const TFuzzTarget> FuzzTargets() { return kTargets; }

const TFuzzTarget* FindFuzzTarget(std::string_view name) {
  // Linear search: the first entry whose name matches wins.
  for (const TFuzzTarget& t : kTargets)
    if (name == t.Name) return &t;
  return nullptr;
}

const std::string& ScratchDir() {
  // Never freed: the removal at exit runs after the destructors of the statics
  // made before it, and still needs the name.
  static const std::string* const dir = [] {
    const auto* made = new std::string(MakeScratchDir());
    std::atexit([] {
      std::error_code ignored;
      // Errors are ignored so that removal at exit never throws.
      fs::remove_all(ScratchDir(), ignored);
    });
    return made;
  }();
  return *dir;
}

std::string ScratchSubdir(const std::string& name) {
  const std::string dir = ScratchDir() + "/" + name;
  fs::create_directories(dir);
  // Emptying after creating means that a name asked for twice still comes back without files.
  EmptyDirectory(dir);
  return dir;
}

void EmptyDirectory(const std::string& dir) {
  std::error_code ec;
  // Any error, from iterating or from a removal, ends the loop quietly instead of throwing.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    fs::remove_all(it->path(), ec);
}

void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that could not be opened also fails here, since the stream is already in a failed
  // state.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An unreadable path gives an empty string, because the failed stream's iterators compare equal
  // at once.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zev::fuzz
