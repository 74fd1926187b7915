#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/ServiceConsole.h"
#include "common/ServiceLog.h"
#include "common/TcpCmd.h"

namespace zev {

TServiceConsole::TServiceConsole(TServiceLog& log) : FLog(log) {}

TServiceConsole::~TServiceConsole() { Stop(); }

void TServiceConsole::Start(const TConsoleSettings& settings) {
  Stop();
  FDaemon = std::make_unique<TTcpDaemon>(FContext);
  FLog.SetEcho(FDaemon.get());
  FDaemon->SetBanner(settings.Banner);
  FDaemon->SetPort(settings.Port);
  FDaemon->SetAllowedRemIP(settings.AllowedRemIP);
  FDaemon->SetMaxRemLogLines(settings.MaxRemLogLines);
  FDaemon->Start();
}

void TServiceConsole::Stop() {
  if (!FDaemon) return;
  FLog.SetEcho(nullptr);
  FDaemon.reset();
  FContext.poll();  // let the closed sockets' handlers finish
}

void TServiceConsole::Poll() { FContext.poll(); }

void TServiceConsole::RunOneFor(std::chrono::milliseconds timeout) {
  if (FContext.stopped()) FContext.restart();
  // A context without work returns at once; sleep instead of spinning.
  if (FContext.run_one_for(timeout) == 0 && FContext.stopped())
    std::this_thread::sleep_for(timeout);
}

}  // namespace zev
