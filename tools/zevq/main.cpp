// zevq: the operator's view of the gateway's queues and of the mail set aside, and
// the hand to requeue or delete an item (see QueueCommands). This file only parses
// the command line and reads the settings, with the daemons' reader, so every
// folder is the one the daemons use.
#include <sys/stat.h>
#include <sysexits.h>

#include <iostream>
#include <memory>

#include "common/zevGlobalConfig.h"
#include "platform/NativePath.h"
#include "platform/Registry.h"
#include "tools/zevq/QueueCommands.h"

namespace zev {
namespace {

// The settings the daemons read; false (with the reason on err) when there are
// none to read. A missing store is not made here: it means a wrong ZEV_HOME.
bool ReadSettings(TGlobalConfig& config, std::ostream& err) {
  const std::string path = RegistryPath();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    err << "zevq: no settings store at " << path
        << " (set ZEV_HOME to the gateway's state root, and run zevq as its user)\n";
    return false;
  }
  Status s;
  const std::unique_ptr<Registry> reg = Registry::Open(path, &s);
  std::string error;
  if (reg && ReadGlobalConfig(reg.get(), config, &error)) return true;
  err << "zevq: " << (reg ? error : s.message()) << "\n";
  return false;
}

int Main(const std::vector<std::string>& args) {
  TZevqCommand command;
  if (Status s = ParseZevqCommand(args, command); !s) {
    std::cerr << "zevq: " << s.message() << "\nType \"zevq --help\" for usage.\n";
    return EX_USAGE;
  }
  if (command.Verb == TZevqCommand::TVerb::Help) {
    std::cout << kZevqUsage;
    return EX_OK;
  }
  if (command.Verb == TZevqCommand::TVerb::Version) {
    std::cout << "zevq " << ZEV_VERSION << "\n";
    return EX_OK;
  }
  TGlobalConfig config;
  if (!ReadSettings(config, std::cerr)) return EX_CONFIG;
  return RunZevqCommand(command, config, std::cout, std::cerr);
}

}  // namespace
}  // namespace zev

int main(int argc, char** argv) {
  try {
    return zev::Main(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "zevq: " << e.what() << "\n";
    return EX_SOFTWARE;
  }
}
