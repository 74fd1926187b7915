// FuzzTargets: the bodies of the fuzz targets, one function per parser that takes
// outside input, so that the libFuzzer programs (FuzzEntry.cpp, clang only) and the
// replay test of the normal build run the very same code on an input.
//
// A target feeds the bytes to its parser through the gateway's own entry points
// (files where the gateway reads files, a socket where it reads a socket) and then
// checks what must hold for any input; a broken property throws TFuzzViolation, a
// crash or a sanitizer report is the other kind of finding.
//
// Threads: a target is called from one thread at a time (it keeps its scratch files
// between calls). Scratch files live below ScratchDir(), which is removed at exit.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zev::fuzz {

// A property of a target that an input broke.
class TFuzzViolation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Throws TFuzzViolation with what when ok is false.
inline void Expect(bool ok, const std::string& what) {
  if (!ok) throw TFuzzViolation(what);
}

struct TFuzzTarget {
  const char* Name;  // "mail-decoder": the program fuzz-mail-decoder
  void (*Run)(std::string_view input);
  size_t MaxLen;  // the longest input worth trying
};

// Every target, in the order the fuzz script runs them.
std::span<const TFuzzTarget> FuzzTargets();
// The target of that name, or nullptr.
const TFuzzTarget* FindFuzzTarget(std::string_view name);

// A directory of this process's own (below $TMPDIR or /tmp), made on first use and
// removed with everything in it when the process exits. $ZEV_HOME points at it, so
// nothing a target calls reaches the real state root.
const std::string& ScratchDir();
// A fresh (emptied) directory below ScratchDir().
std::string ScratchSubdir(const std::string& name);
// Removes everything inside dir, keeping dir.
void EmptyDirectory(const std::string& dir);
// Writes the bytes to path, replacing the file; throws std::runtime_error on failure.
void WriteBytes(const std::string& path, std::string_view bytes);
// The whole file; "" when it cannot be read.
std::string ReadBytes(const std::string& path);

// The targets.
void FuzzMailDecoder(std::string_view input);
void FuzzSmtpSession(std::string_view input);
void FuzzConsoleLine(std::string_view input);
void FuzzSmtpRules(std::string_view input);
void FuzzRegFile(std::string_view input);
void FuzzHtmlToText(std::string_view input);
void FuzzAllowList(std::string_view input);
void FuzzQueueState(std::string_view input);
void FuzzClusterAnswer(std::string_view input);
void FuzzXmlRpcAnswer(std::string_view input);

}  // namespace zev::fuzz
