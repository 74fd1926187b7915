// zevreg: reads and writes the gateway's registry store with the syntax of Windows'
// reg.exe, which the gateway's operators know. This file only parses the command
// line and opens the store; the commands live in RegCommands.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <vector>

#include "common/SettingsCheckReport.h"
#include "platform/Ascii.h"
#include "platform/NativePath.h"
#include "tools/zevreg/RegCommands.h"
#include "tools/zevreg/RegKeyName.h"

namespace zev {
namespace {

// Exit status for a wrong command line; it is kept apart from 1, which a command that ran but did
// not succeed returns.
constexpr int kExitUsage = 2;

constexpr char kUsage[] = R"(Usage: zevreg COMMAND ARGUMENTS...

Reads and writes the gateway's registry store ($ZEV_HOME/registry.db) with the
syntax of Windows' reg.exe. KEY starts with HKLM\ or HKEY_LOCAL_MACHINE\, the only
root kept here. Options may be written /v or -v, in any letter case.

  zevreg query KEY [/v NAME | /ve] [/s]
      Shows the values and subkeys of KEY, or one value (/v NAME, /ve for the
      default value); /s goes through all subkeys.
  zevreg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/s SEPARATOR] [/f]
      Creates KEY and sets a value. TYPE is REG_SZ (default), REG_EXPAND_SZ,
      REG_DWORD (decimal or 0x hex), REG_BINARY (hex digits) or REG_MULTI_SZ
      (strings separated by \0, or by SEPARATOR).
  zevreg delete KEY [/v NAME | /ve | /va] [/f]
      Deletes KEY with all its subkeys, or one value, or all values of KEY (/va).
  zevreg import FILE.reg
      Applies a .reg file (UTF-16 as regedit writes it, or 8-bit), all or nothing.
  zevreg export KEY FILE.reg [/y]
      Writes KEY and its subkeys to FILE.reg as regedit does.
  zevreg check [--all]
      Checks the gateway's settings as zevdist --check and zevsa --check do,
      together: the settings not at their defaults (--all: every one) on stdout,
      problems on stderr; exit status 78 when a service would refuse to start.
  zevreg --help | --version

Before overwriting or deleting, zevreg asks; /f (export: /y) goes ahead without
asking. When stdin is not a terminal it does not ask and does nothing instead.

Exit status: 0 done; 1 not done (no such key or value, bad data, declined,
store or file error); 2 wrong command line; 78 check found an error. add warns
about a name the services do not read or a type they do not read it as, and
stores the value all the same.

Moving a Windows server's settings here:
  on the Windows server:
    reg export "HKLM\SOFTWARE\ZU-Dudazida" zevlink.reg
  copy zevlink.reg to this machine, then:
    zevreg import zevlink.reg
    zevreg query "HKLM\SOFTWARE\ZU-Dudazida\Global"
  Set ZEV_HOME first when the store is not below /var/lib/zevlink. Paths keep
  their Windows form (c:\zevlink\work); the services map them to $ZEV_HOME/drives.
)";

// One option a command accepts: its name in lower case without the leading / or -, and whether the
// following argument is taken as its value.
struct TOptionSyntax {
  const char* Name;
  bool TakesValue;
};

// A command's grammar: its lower-case name, the exact number of positional arguments it needs, and
// the options it accepts. ParseOptions refuses both fewer and more positionals.
struct TCommandSyntax {
  const char* Name;
  size_t Positionals;
  std::vector<TOptionSyntax> Options;
};

// The table ParseArgs searches by command name. The check option is written "-all" because
// OptionName strips only the first character, so "--all" arrives as "-all".
const std::vector<TCommandSyntax>& Commands() {
  static const std::vector<TCommandSyntax> kCommands = {
      {"query", 1, {{"v", true}, {"ve", false}, {"s", false}}},
      {"add", 1, {{"v", true}, {"ve", false}, {"t", true}, {"d", true}, {"s", true}, {"f", false}}},
      {"delete", 1, {{"v", true}, {"ve", false}, {"va", false}, {"f", false}}},
      {"import", 1, {}},
      {"export", 2, {{"y", false}}},
      {"check", 0, {{"-all", false}}},
  };
  return kCommands;
}

// The parsed command line. Command is lower-cased, and Positionals keep the order in which they
// were given.
struct TArgs {
  std::string Command;
  std::vector<std::string> Positionals;
  std::map<std::string, std::string> Options;  // lower-case name -> value ("" for a flag)

  bool Has(const std::string& name) const { return Options.count(name) != 0; }
  // /v would win over /ve, but ParseOptions already refuses a line that has both.
  std::optional<std::string> ValueOption() const {  // /v NAME, /ve as ""
    if (Has("v")) return Options.at("v");
    if (Has("ve")) return std::string();
    return std::nullopt;
  }
};

// "/v" and "-V" name the option "v"; an absolute path such as "/tmp/x.reg" is no option.
std::optional<std::string> OptionName(const std::string& arg) {
  // "-", "/" or any word not starting with / or - is a positional.
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return std::nullopt;
  if (arg.find('/', 1) != std::string::npos) return std::nullopt;
  return LowerAscii(arg.substr(1));
}

const TOptionSyntax* FindOption(const TCommandSyntax& command, const std::string& name) {
  for (const TOptionSyntax& option : command.Options)
    if (name == option.Name) return &option;
  return nullptr;
}

// Walks the arguments after the command word. An option is looked up in the command's table, and a
// value option takes the next argument even when that argument looks like an option: "/d -1"
// stores "-1". Every other argument is a positional. Afterwards the positionals and value
// selectors are counted.
Status ParseOptions(const TCommandSyntax& syntax, const std::vector<std::string>& argv,
                    TArgs* args) {
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::optional<std::string> name = OptionName(argv[i]);
    if (!name) {
      args->Positionals.push_back(argv[i]);
      continue;
    }
    const TOptionSyntax* option = FindOption(syntax, *name);
    if (!option) return Status::Error("unknown option " + argv[i] + " for " + syntax.Name);
    // A repeated option fails rather than the later one winning; "/v a -V b" counts as a repeat
    // because both names lower-case to "v".
    if (args->Has(*name)) return Status::Error("option " + argv[i] + " given twice");
    // A value option as the last argument has nothing to take, and reading argv[++i] there would
    // run past the end.
    if (option->TakesValue && i + 1 == argv.size())
      return Status::Error("option " + argv[i] + " needs a value");
    args->Options[*name] = option->TakesValue ? argv[++i] : "";
  }
  // The message names KEY when no positional was given and FILE when some were but not enough, as
  // with "export KEY" lacking its file.
  if (args->Positionals.size() < syntax.Positionals)
    return Status::Error(std::string("missing ") + (args->Positionals.empty() ? "KEY" : "FILE") +
                         " for " + syntax.Name);
  // Names the first surplus argument, e.g. "extra" in "query KEY extra".
  if (args->Positionals.size() > syntax.Positionals)
    return Status::Error("unexpected argument " + args->Positionals[syntax.Positionals]);
  // Each bool adds 0 or 1, so two selectors together, e.g. /v and /va, are refused.
  const int selectors = args->Has("v") + args->Has("ve") + args->Has("va");
  if (selectors > 1) return Status::Error("use only one of /v, /ve and /va");
  return Status::Ok();
}

// The command word is matched case-insensitively, so "QUERY" works, while the error message quotes
// it as typed.
Status ParseArgs(const std::vector<std::string>& argv, TArgs* args) {
  args->Command = LowerAscii(argv[0]);
  for (const TCommandSyntax& syntax : Commands())
    if (args->Command == syntax.Name) return ParseOptions(syntax, argv, args);
  return Status::Error("unknown command " + argv[0]);
}

// Checks /t, /d and /s of add, which belong to a value.
Status MakeAddArgs(const TArgs& args, const std::string& key, TAddArgs* add) {
  add->Key = key;
  add->Value = args.ValueOption();
  add->Force = args.Has("f");
  // Without /v or /ve these three have no value to describe, so "add KEY /d x" is a usage error.
  // Here /s is add's separator, not query's recursion.
  if (!add->Value && (args.Has("t") || args.Has("d") || args.Has("s")))
    return Status::Error("/t, /d and /s need /v NAME or /ve");
  if (args.Has("t")) {
    const std::optional<RegType> type = RegTypeFromName(args.Options.at("t"));
    static constexpr RegType kAddable[] = {RegType::Sz, RegType::ExpandSz, RegType::Dword,
                                           RegType::Binary, RegType::MultiSz};
    // A name RegTypeFromName accepts but that is not among these five gets the same refusal as an
    // unknown name.
    if (!type || std::find(std::begin(kAddable), std::end(kAddable), *type) == std::end(kAddable))
      return Status::Error("unsupported type " + args.Options.at("t") +
                           "; use REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY or REG_MULTI_SZ");
    add->Type = *type;
  }
  if (args.Has("d")) add->Data = args.Options.at("d");
  if (args.Has("s")) add->Separator = args.Options.at("s");
  return Status::Ok();
}

// Returns nullopt without asking when stdin is not a terminal, so a piped or scripted run never
// waits for an answer. Otherwise it returns the yes/no read from stdin.
std::optional<bool> AskOnTerminal(const std::string& question) {
  if (!isatty(STDIN_FILENO)) return std::nullopt;
  return AskYesNo(question, std::cin, std::cout);
}

// On failure it writes the reason to err and returns null; callers only test for null. The
// error_code overload makes an unreadable ZevHome count as missing instead of throwing, so the
// hint appears then too.
std::unique_ptr<Registry> OpenStore(std::ostream& err) {
  Status s;
  std::unique_ptr<Registry> reg = Registry::Open(RegistryPath(), &s);
  if (!reg) {
    err << "zevreg: " << s.message();
    std::error_code ec;
    if (!std::filesystem::is_directory(ZevHome(), ec))
      err << " (the directory " << ZevHome() << " does not exist; set ZEV_HOME)";
    err << "\n";
  }
  return reg;
}

// Prints the message with a pointer to --help and returns 2; RunCommand's own failures, such as a
// bad key or a store that will not open, print only the message and return 1.
int UsageError(const std::string& message) {
  std::cerr << "zevreg: " << message << "\nType \"zevreg --help\" for usage.\n";
  return kExitUsage;
}

// check needs no key and is handled first. The key and add's arguments are checked before the
// store is opened, so a malformed line fails without touching the store. import's only positional
// is a file, so it skips key parsing.
int RunCommand(const TArgs& args) {
  if (args.Command == "check") {
    const std::unique_ptr<Registry> reg = OpenStore(std::cerr);
    if (!reg) return 1;
    return PrintSettingsCheck(*reg, kEveryProgram, args.Has("-all"), "zevreg", std::cout,
                              std::cerr);
  }
  std::string key;
  if (args.Command != "import")
    if (Status s = ParseRootedKey(args.Positionals[0], &key); !s) {
      std::cerr << "zevreg: " << s.message() << "\n";
      return 1;
    }
  TAddArgs add;
  if (args.Command == "add")
    if (Status s = MakeAddArgs(args, key, &add); !s) return UsageError(s.message());
  const std::unique_ptr<Registry> reg = OpenStore(std::cerr);
  if (!reg) return 1;
  TCommandIo io{std::cout, std::cerr, AskOnTerminal};
  if (args.Command == "query")
    return QueryCommand(*reg, TQueryArgs{key, args.ValueOption(), args.Has("s")}, io);
  if (args.Command == "add") return AddCommand(*reg, add, io);
  if (args.Command == "delete")
    return DeleteCommand(*reg, TDeleteArgs{key, args.ValueOption(), args.Has("va"), args.Has("f")},
                         io);
  if (args.Command == "import") return ImportCommand(*reg, args.Positionals[0], io);
  // ParseArgs admits only the six names, and the other five return above, so reaching here means
  // export; its file is the second positional.
  return ExportCommand(*reg, TExportArgs{key, args.Positionals[1], args.Has("y")}, io);
}

// Main tests every argument with this, so "zevreg add KEY /?" prints help, and so does "/d -h"
// instead of storing "-h".
bool IsHelp(const std::string& arg) {
  return arg == "--help" || arg == "-h" || arg == "/?" || arg == "-?";
}

// Help and --version are handled before parsing, so they work even on an otherwise invalid line;
// --version counts only as the first argument.
int Main(const std::vector<std::string>& argv) {
  if (argv.empty()) return UsageError("missing command");
  if (std::any_of(argv.begin(), argv.end(), IsHelp)) {
    std::cout << kUsage;
    return 0;
  }
  if (argv[0] == "--version") {
    std::cout << "zevreg " << ZEV_VERSION << "\n";
    return 0;
  }
  TArgs args;
  if (Status s = ParseArgs(argv, &args); !s) return UsageError(s.message());
  return RunCommand(args);
}

}  // namespace
}  // namespace zev

// The program name is dropped. An exception escaping any command ends with a message and exit
// status 1 instead of terminating the process.
int main(int argc, char** argv) {
  try {
    return zev::Main(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "zevreg: " << e.what() << "\n";
    return 1;
  }
}
