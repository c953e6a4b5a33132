// viewscript: the command line.
//
// viewscript takes python3's command line (its flags, -c, -m, a script or -, and what follows
// for sys.argv) plus long options of its own. Each of viewscript's options is one row of a
// table (CommandLine.cpp): its spelling, its values' names, its help line and what it sets in
// Options; Python's flags are a second table, which says which of them take a value, so that a
// value is never taken for an option. Parsing takes viewscript's options out and keeps every
// other word, in order, for Python to read as python3 reads it (PyConfig with parse_argv), so
// combined and attached forms (-uc CODE, -c'CODE', -Werror) mean what they mean to python3.
// The help text is made from both tables.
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
  std::string invokedAs;                   // argv[0] as the program was started
  bool help = false;                       // -h, -?, --help
  bool version = false;                    // -V, --version
  std::optional<std::string> modulePath;   // --module PATH; otherwise the module beside the program
  bool list = false;                       // --list
  bool json = false;                       // --json, with --list
  std::optional<std::string> stubsFolder;  // --emit-stubs DIR
  std::optional<std::string> tracePath;    // --trace FILE, only with a script
  std::optional<std::string> replayPath;   // --replay FILE
  std::optional<std::string> scenePath;    // --scene FILE, loaded before the script runs
  std::optional<std::string> snapshotPath;  // --snapshot PATH, written when the script ends
  std::string upAxis = "auto";              // --up AXIS, with --scene
  std::optional<double> sceneTimeout;       // --scene-timeout SECONDS, with --scene
  bool fit = false;                         // --fit: frame the scene before the script runs
  bool noFit = false;                       // --no-fit: --scene keeps the camera as it is
  std::optional<std::string> projection;    // --projection NAME, set before the script runs
  std::optional<std::string> style;         // --style MODE, set before the script runs
  std::optional<std::string> lighting;      // --lighting PRESET, set before the script runs
  int snapshotWidth = 640;                  // --snapshot-size WxH, with --snapshot
  int snapshotHeight = 480;
  bool snapshotSizeGiven = false;

  // --script-from-trace TRACE OUT.py
  std::optional<std::pair<std::string, std::string>> scriptFromTrace;

  // Python's own flags as far as viewscript acts on them.
  bool quiet = false;    // -q: no banner
  bool noSite = false;   // -S: no site, so no virtual environment either
  bool inspect = false;  // -i: the console after the script

  // Every word of the command line that is not viewscript's own, in order: what Python parses.
  std::vector<std::string> pythonArgs;

  RunMode mode = RunMode::Console;
  std::string target;                   // the script's path, the code or the module's name
  std::vector<std::string> scriptArgs;  // sys.argv[1:]

  // True when the run is one of the actions that do not run a script (--list, --emit-stubs,
  // --replay, --script-from-trace).
  bool RunsAction() const { return list || stubsFolder || replayPath || scriptFromTrace; }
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
