/*
 * Sends libytnef's stdio output into a per-thread buffer by rewriting the library's own relocation
 * slots in memory. QuietTnefLibrary runs Redirect once. FindYtnef finds the loaded object through
 * dl_iterate_phdr, ReadTables reads its dynamic section, and PatchTable walks each relocation
 * table. In every JUMP_SLOT or GLOB_DAT slot whose symbol name ReplacementFor knows, PatchTable
 * writes the replacement function. The replacements format into tDiagnostics, which keeps at most
 * kMaxDiagnostics bytes, and TakeTnefDiagnostics swaps that buffer out.
 */
#include "zevdist/decoder/zevMIMETnefQuiet.h"

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

namespace zev {
namespace {

constexpr size_t kMaxDiagnostics = 64 * 1024;

thread_local std::string tDiagnostics;

void Collect(std::string_view text) {
  // The min keeps the subtraction from wrapping. With 65530 bytes held, a 10-byte text adds only
  // its first 6.
  const size_t room = kMaxDiagnostics - std::min(kMaxDiagnostics, tDiagnostics.size());
  tDiagnostics.append(text.substr(0, room));
}

int CollectFormatted(const char* format, va_list args) {
  char buffer[1024];
  // vsnprintf returns the full length even when it cuts the text, so n may reach 1024 or more. The
  // view is clamped to the 1023 bytes written before the terminating NUL. A negative n collects
  // nothing.
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n > 0) Collect(std::string_view(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1)));
  // Returns the untruncated count, as printf would.
  return n;
}

// The replacements, with the signatures of the functions they stand in for.
int QuietPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = CollectFormatted(format, args);
  va_end(args);
  return n;
}
// The leading int of the checking variants is a flag that the collector does not need.
int QuietPrintfChk(int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = CollectFormatted(format, args);
  va_end(args);
  return n;
}
int QuietVprintf(const char* format, va_list args) { return CollectFormatted(format, args); }
int QuietVprintfChk(int, const char* format, va_list args) {
  return CollectFormatted(format, args);
}
int QuietPuts(const char* text) {
  Collect(text);
  // Real puts adds a newline, so the collected text does too.
  Collect("\n");
  return 1;
}
int QuietPutchar(int c) {
  const char ch = static_cast<char>(c);
  Collect(std::string_view(&ch, 1));
  // Like putchar, returns the character as unsigned char; an argument of -1 gives 255.
  return static_cast<unsigned char>(ch);
}

void* ReplacementFor(const char* symbol) {
  static const struct {
    const char* Name;
    void* Function;
  } kReplacements[] = {
      {"printf", reinterpret_cast<void*>(&QuietPrintf)},
      {"__printf_chk", reinterpret_cast<void*>(&QuietPrintfChk)},
      {"vprintf", reinterpret_cast<void*>(&QuietVprintf)},
      {"__vprintf_chk", reinterpret_cast<void*>(&QuietVprintfChk)},
      {"puts", reinterpret_cast<void*>(&QuietPuts)},
      {"putchar", reinterpret_cast<void*>(&QuietPutchar)},
  };
  for (const auto& r : kReplacements)
    if (std::strcmp(symbol, r.Name) == 0) return r.Function;
  // Null means the symbol has no replacement and its slot stays as the linker left it.
  return nullptr;
}

#if defined(__x86_64__)
constexpr unsigned kJumpSlot = R_X86_64_JUMP_SLOT, kGlobDat = R_X86_64_GLOB_DAT;
#elif defined(__aarch64__)
constexpr unsigned kJumpSlot = R_AARCH64_JUMP_SLOT, kGlobDat = R_AARCH64_GLOB_DAT;
#else
// No relocation type equals ~0u, so PatchTable writes nothing and Redirect returns false.
constexpr unsigned kJumpSlot = ~0u, kGlobDat = ~0u;  // not known here: nothing is redirected
#endif

// One loaded object as the dynamic linker left it.
struct TObject {
  ElfW(Addr) Base = 0;
  const ElfW(Dyn) * Dynamic = nullptr;
  uintptr_t RelroStart = 0, RelroEnd = 0;  // the pages made read-only after relocation
  bool Found = false;
};

int FindYtnef(dl_phdr_info* info, size_t, void* data) {
  const char* slash = info->dlpi_name ? std::strrchr(info->dlpi_name, '/') : nullptr;
  const char* name = slash ? slash + 1 : info->dlpi_name;
  // Matches file names such as libytnef.so.0. Returning 1 stops the walk at the first match; 0
  // goes on to the next object.
  if (!name || std::strncmp(name, "libytnef.", 9) != 0) return 0;
  auto* object = static_cast<TObject*>(data);
  object->Base = info->dlpi_addr;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_DYNAMIC)
      object->Dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + ph.p_vaddr);
    if (ph.p_type == PT_GNU_RELRO) {
      // Start and end are both rounded down to a page boundary; Patch compares slot pages against
      // this range.
      object->RelroStart = (info->dlpi_addr + ph.p_vaddr) & ~(page - 1);
      object->RelroEnd = (info->dlpi_addr + ph.p_vaddr + ph.p_memsz) & ~(page - 1);
    }
  }
  // A match without a PT_DYNAMIC header still ends the search but leaves Found false.
  object->Found = object->Dynamic != nullptr;
  return 1;
}

// Writes one slot, lifting the read-only protection of its page for the moment.
bool Patch(const TObject& object, void** slot, void* function) {
  const uintptr_t pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t page = reinterpret_cast<uintptr_t>(slot) & ~(pageSize - 1);
  // Only slots on pages inside the RELRO range are made writable first; slots on other pages are
  // written directly.
  const bool readOnly = page >= object.RelroStart && page < object.RelroEnd;
  void* start = reinterpret_cast<void*>(page);
  if (readOnly && ::mprotect(start, pageSize, PROT_READ | PROT_WRITE) != 0) return false;
  __atomic_store_n(slot, function, __ATOMIC_RELEASE);
  if (readOnly) ::mprotect(start, pageSize, PROT_READ);
  return true;
}

// Where the object's symbols and relocations are.
struct TTables {
  const ElfW(Sym) * Symbols = nullptr;
  const char* Names = nullptr;
  ElfW(Addr) JumpRel = 0, Rela = 0, Rel = 0;
  size_t JumpRelSize = 0, RelaSize = 0, RelSize = 0;
  ElfW(Sxword) JumpRelKind = DT_RELA;
};

TTables ReadTables(const TObject& object) {
  // Most dynamic linkers store these addresses relocated, some as offsets.
  auto address = [&](ElfW(Addr) a) { return a < object.Base ? a + object.Base : a; };
  TTables t;
  for (const ElfW(Dyn)* d = object.Dynamic; d->d_tag != DT_NULL; ++d) {
    const ElfW(Addr) ptr = d->d_un.d_ptr;
    const size_t val = d->d_un.d_val;
    if (d->d_tag == DT_SYMTAB) t.Symbols = reinterpret_cast<const ElfW(Sym)*>(address(ptr));
    if (d->d_tag == DT_STRTAB) t.Names = reinterpret_cast<const char*>(address(ptr));
    if (d->d_tag == DT_JMPREL) t.JumpRel = address(ptr);
    if (d->d_tag == DT_PLTRELSZ) t.JumpRelSize = val;
    // Tells whether the DT_JMPREL entries are Rel or Rela. DT_RELA stays the default when the tag
    // is absent.
    if (d->d_tag == DT_PLTREL) t.JumpRelKind = static_cast<ElfW(Sxword)>(val);
    if (d->d_tag == DT_RELA) t.Rela = address(ptr);
    if (d->d_tag == DT_RELASZ) t.RelaSize = val;
    if (d->d_tag == DT_REL) t.Rel = address(ptr);
    if (d->d_tag == DT_RELSZ) t.RelSize = val;
  }
  return t;
}

// Points every GOT slot of one relocation table that names a replaced function at
// its replacement. Returns the number of slots written.
template <class TRel>
int PatchTable(const TObject& object, const TTables& t, ElfW(Addr) address, size_t bytes) {
  const auto* table = reinterpret_cast<const TRel*>(address);
  int patched = 0;
  // A table whose tag was absent keeps address 0, so the loop does not run. With 24-byte
  // Elf64_Rela entries, 480 bytes give 20 entries.
  for (size_t i = 0; table && i < bytes / sizeof(TRel); ++i) {
#if __ELF_NATIVE_CLASS == 64
    const unsigned type = ELF64_R_TYPE(table[i].r_info), index = ELF64_R_SYM(table[i].r_info);
#else
    const unsigned type = ELF32_R_TYPE(table[i].r_info), index = ELF32_R_SYM(table[i].r_info);
#endif
    // Symbol index 0 names nothing, and other relocation types carry no function slot.
    if ((type != kJumpSlot && type != kGlobDat) || index == 0) continue;
    void* function = ReplacementFor(t.Names + t.Symbols[index].st_name);
    // r_offset is relative to the load base.
    auto** slot = reinterpret_cast<void**>(object.Base + table[i].r_offset);
    if (function && Patch(object, slot, function)) ++patched;
  }
  return patched;
}

bool Redirect() {
  TObject object;
  dl_iterate_phdr(&FindYtnef, &object);
  if (!object.Found) return false;
  const TTables t = ReadTables(object);
  if (!t.Symbols || !t.Names) return false;
  // A slot that appears in two tables is simply written twice.
  const bool jumpRela = t.JumpRelKind == DT_RELA;
  const int patched = (jumpRela ? PatchTable<ElfW(Rela)>(object, t, t.JumpRel, t.JumpRelSize)
                                : PatchTable<ElfW(Rel)>(object, t, t.JumpRel, t.JumpRelSize)) +
                      PatchTable<ElfW(Rela)>(object, t, t.Rela, t.RelaSize) +
                      PatchTable<ElfW(Rel)>(object, t, t.Rel, t.RelSize);
  // True when at least one slot was written.
  return patched > 0;
}

}  // namespace

bool QuietTnefLibrary() {
  static std::once_flag once;
  static bool quiet = false;
  // Concurrent first callers wait until Redirect ends. A failed Redirect is not tried again, and
  // later calls return the cached result.
  std::call_once(once, [] { quiet = Redirect(); });
  return quiet;
}

std::string TakeTnefDiagnostics() {
  std::string text;
  // The swap leaves this thread's buffer empty for the next parse.
  text.swap(tDiagnostics);
  return text;
}

}  // namespace zev
