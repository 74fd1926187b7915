#include "common/ServiceLogFatal.h"

#include <signal.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "common/ServiceLog.h"

namespace zev {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Enough for the handler's few calls.
constexpr size_t kAltStackSize = 64 * 1024;

std::atomic<TServiceLog*> gWatched{nullptr};
struct sigaction gPrevious[NSIG];
std::once_flag gInstalled;

// The calling thread's alternate signal stack, if it had none; given back when the
// thread ends.
struct TAltStack {
  std::unique_ptr<char[]> Memory;
  ~TAltStack() {
    if (!Memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
};
thread_local TAltStack tAltStack;

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  // Taken, so that a second fault while writing does not come back here.
  if (TServiceLog* log = gWatched.exchange(nullptr)) log->WriteWaitingOnFatalSignal();
  sigaction(sig, &gPrevious[sig], nullptr);
  // A fault comes again when the faulting instruction runs again; a signal that
  // was sent (abort, kill) is sent again, and arrives once the handler returns.
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

void EnsureAltStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
  auto memory = std::make_unique<char[]>(kAltStackSize);
  stack_t stack{};
  stack.ss_sp = memory.get();
  stack.ss_size = kAltStackSize;
  if (sigaltstack(&stack, nullptr) == 0) tAltStack.Memory = std::move(memory);
}

void InstallHandlers() {
  for (const int sig : kFatalSignals) {
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, &gPrevious[sig]);
  }
}

}  // namespace

void WatchFatalSignals(TServiceLog* log) {
  std::call_once(gInstalled, InstallHandlers);
  EnsureAltStack();
  gWatched.store(log);
}

void UnwatchFatalSignals(TServiceLog* log) {
  TServiceLog* expected = log;
  gWatched.compare_exchange_strong(expected, nullptr);
}

}  // namespace zev
