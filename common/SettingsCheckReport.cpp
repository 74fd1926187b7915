/*
 * Connects the settings check to its callers. For a check command, it prints the listing and the
 * findings. For a daemon at start, it refuses on an error finding. While a daemon runs, it reports
 * only the findings that are new since the previous review.
 */
#include "common/SettingsCheckReport.h"

#include <algorithm>
#include <iostream>

#include "common/ServiceLog.h"
#include "common/zevEventLog.h"
#include "platform/HomeRegistry.h"
#include "platform/ServiceHost.h"

namespace zev {
namespace {

std::string EventText(const TFinding& f) { return "Settings check: " + FindingText(f); }

}  // namespace

int PrintSettingsCheck(Registry& reg, unsigned programs, bool all, const std::string& program,
                       std::ostream& out, std::ostream& err) {
  try {
    // The listing comes first, on out; a read failure in either step lands in the catch and gives
    // kExitFailure.
    for (const std::string& line : EffectiveSettings(reg, programs, all)) out << line << "\n";
    const std::vector<TFinding> findings = CheckSettings(reg, programs);
    for (const TFinding& f : findings) err << program << ": " << FindingText(f) << "\n";
    return HasErrors(findings) ? kExitConfig : 0;
  } catch (const std::exception& e) {
    err << program << ": " << e.what() << "\n";
    return kExitFailure;
  }
}

int RunSettingsCheck(unsigned programs, bool all, const std::string& program) {
  Status status;
  const std::shared_ptr<Registry> reg = OpenHomeRegistry(&status);
  if (!reg) {
    std::cerr << program << ": " << status.message() << "\n";
    return kExitFailure;
  }
  return PrintSettingsCheck(*reg, programs, all, program, std::cout, std::cerr);
}

bool SettingsAllowStart(ServiceHost& host, Registry* store, const TDaemonSettings& daemon) {
  if (!store) return true;
  std::vector<TFinding> findings;
  try {
    findings = CheckSettings(*store, daemon.Programs);
  } catch (const RegistryError&) {
    return true;
  }
  // Warnings alone neither print nor refuse the start.
  if (!HasErrors(findings)) return true;
  for (const TFinding& f : findings) {
    std::cerr << daemon.ProgramName << ": " << FindingText(f) << "\n";
    if (f.Severity == TSeverity::Error)
      WriteEvent(daemon.Source, EventText(f), EventType::Error, daemon.ErrorId);
  }
  WriteEvent(daemon.Source, daemon.ProblemEvent, EventType::Error, daemon.ErrorId);
  host.SetExitCode(kExitConfig);
  return false;
}

void TSettingsReview::Review(Registry* store) {
  if (!store) return;
  std::vector<TFinding> findings;
  try {
    findings = CheckSettings(*store, FDaemon.Programs);
  } catch (const RegistryError&) {
    return;
  }
  for (const TFinding& f : findings) {
    // Findings compare on all four fields, so the same setting with a changed cause text counts as
    // new.
    if (std::find(FReported.begin(), FReported.end(), f) != FReported.end()) continue;
    // While the daemon runs, an error finding too is a warning: it takes effect
    // at the next start, which it will refuse.
    WriteLog(EventText(f));
    WriteEvent(FDaemon.Source, EventText(f), EventType::Warning, FDaemon.WarningId);
  }
  // Only this review's findings are kept; the early return on a read error leaves the previous set
  // untouched.
  FReported = std::move(findings);
}

}  // namespace zev
