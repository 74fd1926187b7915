/*
 * Keeps the process's one service identity in a function-local static, read by CurrentService and
 * replaced whole by SetCurrentService.
 */
#include "common/ServiceIdentity.h"

namespace zev {
namespace {

ServiceIdentity& Identity() {
  // Until SetCurrentService runs, readers get this default, whose tag makes IsDistributor false.
  static ServiceIdentity identity{"ZEVsa", "SA"};
  return identity;
}

}  // namespace

const ServiceIdentity& CurrentService() { return Identity(); }

void SetCurrentService(ServiceIdentity identity) { Identity() = std::move(identity); }

}  // namespace zev
