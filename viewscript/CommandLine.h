// viewscript: the command line.
//
// Every option is one row of a table (CommandLine.cpp): its spelling, its value's name, its help
// line and what it sets in Options. The help text is made from the same table, so a new option is
// one field here and one row there. Parsing stops at the first thing that names what to run (a
// script, -c, -m or -): what follows belongs to the script's sys.argv, as with python3.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace KeloViewScript {

// What to run once the module is loaded.
enum class RunMode {
  Console,  // no script: the interactive console on a terminal, otherwise standard input
  File,     // FILE.py [ARGS]
  Code,     // -c CODE [ARGS]
  Module,   // -m MODULE [ARGS]
  Stdin,    // - [ARGS]
};

struct Options {
  bool help = false;
  bool version = false;
  std::optional<std::string> modulePath;   // --module PATH; otherwise the module beside the program
  bool list = false;                       // --list
  bool json = false;                       // --json, with --list
  std::optional<std::string> stubsFolder;  // --emit-stubs DIR
  std::optional<std::string> tracePath;    // --trace FILE, only with a script
  std::optional<std::string> replayPath;   // --replay FILE
  std::optional<std::string> scenePath;    // --scene FILE, loaded before the script runs
  std::optional<std::string> snapshotPath;  // --snapshot PATH, written when the script ends

  RunMode mode = RunMode::Console;
  std::string target;                   // the script's path, the code or the module's name
  std::vector<std::string> scriptArgs;  // sys.argv[1:]

  // True when the run is one of the actions that do not run a script (--list, --emit-stubs,
  // --replay).
  bool RunsAction() const { return list || stubsFolder || replayPath; }
};

// A command line that cannot be followed; what() is the one line to print after "viewscript: ".
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses argv[1..argc). Throws UsageError for an unknown option, a missing value, or options
// that do not go together.
Options ParseCommandLine(int argc, const char* const* argv);

// The text --help prints.
std::string HelpText();

// "viewscript 0.1.0 (Python 3.11.2, pybind11 2.10.3)".
std::string VersionText();

}  // namespace KeloViewScript
