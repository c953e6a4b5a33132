// viewscript: the option table, the parser and the help text made from the table.
#include "viewscript/CommandLine.h"

#include <Python.h>

#include <pybind11/detail/common.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <sstream>

namespace KeloViewScript {
namespace {

// One row drives both the parser and the help text, so an option added to the table is accepted
// and documented together.
struct OptionRow {
  const char* spelling;   // "--module"
  const char* alias;      // "-h", or null
  const char* valueName;  // "PATH", or null for a flag
  const char* help;
  // For a flag the parser passes an empty string, which the flag rows ignore.
  std::function<void(Options&, const std::string& value)> apply;
  bool startsScript;  // what follows the value belongs to the script
};

// Built on the first call and kept until the program exits, which is why FindRow may hand out
// pointers into it. Row order is the order of the help text.
const std::vector<OptionRow>& OptionTable() {
  static const std::vector<OptionRow> table = {
      {"--help", "-h", nullptr, "print this help and exit",
       [](Options& o, const std::string&) { o.help = true; }, false},
      {"--version", nullptr, nullptr, "print the version and exit",
       [](Options& o, const std::string&) { o.version = true; }, false},
      {"--module", nullptr, "PATH",
       "load the command module at PATH instead of the one installed beside viewscript",
       [](Options& o, const std::string& v) { o.modulePath = v; }, false},
      {"--list", nullptr, nullptr,
       "print the registered commands (arguments, types, result, descriptions) and exit",
       [](Options& o, const std::string&) { o.list = true; }, false},
      {"--json", nullptr, nullptr, "with --list: print the listing as JSON",
       [](Options& o, const std::string&) { o.json = true; }, false},
      {"--emit-stubs", nullptr, "DIR",
       "write the type stubs View.pyi and viewer.pyi into DIR and exit",
       [](Options& o, const std::string& v) { o.stubsFolder = v; }, false},
      {"--trace", nullptr, "FILE",
       "record every command call of the script (arguments, result or error) as JSON lines in FILE",
       [](Options& o, const std::string& v) { o.tracePath = v; }, false},
      {"--replay", nullptr, "FILE",
       "run the calls recorded in FILE again and report the first whose outcome differs",
       [](Options& o, const std::string& v) { o.replayPath = v; }, false},
      {"--scene", nullptr, "FILE",
       "load the model in FILE (OBJ, STL, PLY, ...) as the view's scene before the script runs",
       [](Options& o, const std::string& v) { o.scenePath = v; }, false},
      {"--snapshot", nullptr, "PATH",
       "when the script ends (however it ends), render the view and write it to PATH as PNG",
       [](Options& o, const std::string& v) { o.snapshotPath = v; }, false},
      {"-c", nullptr, "CODE", "run CODE; the arguments after it go to sys.argv[1:]",
       [](Options& o, const std::string& v) {
         o.mode = RunMode::Code;
         o.target = v;
       },
       true},
      {"-m", nullptr, "MODULE",
       "run library module MODULE as a script (e.g. -m unittest); the arguments after it go to "
       "sys.argv[1:]",
       [](Options& o, const std::string& v) {
         o.mode = RunMode::Module;
         o.target = v;
       },
       true},
  };
  return table;
}

// Matches whole spellings only, so "--mod" does not stand for "--module". The alias is tested for
// null first because comparing a std::string with a null pointer is undefined. Returns null when
// no row matches.
const OptionRow* FindRow(const std::string& spelling) {
  for (const OptionRow& row : OptionTable()) {
    if (spelling == row.spelling || (row.alias != nullptr && spelling == row.alias)) return &row;
  }
  return nullptr;
}

// Whether two paths name one existing file (the same path spelt differently included).
bool SameFile(const std::string& first, const std::string& second) {
  // stat follows symbolic links, and device plus inode identify the file, so links to one file
  // compare equal. If either path cannot be examined the answer is false; a trace file that does
  // not exist yet therefore passes.
  struct stat a {};
  struct stat b {};
  return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Runs after the whole line is parsed, so the order of the options does not matter: "--json
// --list" is as good as "--list --json".
void CheckCombination(const Options& options) {
  if (options.json && !options.list) throw UsageError("--json goes with --list");
  // Each term is 0 or 1 and tells whether the option was given, not whether its value is useful.
  // "--list --replay calls" adds up to 2 and is refused.
  const int actions =
      int(options.list) + int(bool(options.stubsFolder)) + int(bool(options.replayPath));
  if (actions > 1) throw UsageError("--list, --emit-stubs and --replay do not go together");
  if (options.RunsAction() && options.mode != RunMode::Console) {
    throw UsageError("a script, -c, -m or - does not go with --list, --emit-stubs or --replay");
  }
  // Checked before anything is opened, so that the refused run leaves an existing trace as it was.
  if (options.tracePath && options.RunsAction()) {
    throw UsageError(
        "--trace records a script; it does not go with --list, --emit-stubs or --replay");
  }
  // Only in File mode is the target a path; for -c it holds code and for -m a module name, so
  // neither is compared with the trace path.
  if (options.tracePath && options.mode == RunMode::File &&
      SameFile(*options.tracePath, options.target)) {
    throw UsageError("--trace " + *options.tracePath + " would overwrite the script itself");
  }
}

}  // namespace

// Options are read up to the first word that names a script, or through -c or -m with its value;
// everything after that goes to the script untouched. In "viewscript --trace t a.py --list",
// --list is an argument of a.py. Throws UsageError for a line it cannot accept.
Options ParseCommandLine(int argc, const char* const* argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "-" || word == "--" || word.empty() || word[0] != '-') {
      if (word == "--") {
        // A trailing "--" selects no script and leaves mode and target alone. Otherwise the next
        // word is a file path even when it begins with a dash, so "-- -" names a file called "-"
        // rather than standard input.
        if (++i == argc) break;
        options.target = argv[i];
        options.mode = RunMode::File;
      } else if (word == "-") {
        options.mode = RunMode::Stdin;
      } else {
        options.mode = RunMode::File;
        options.target = word;
      }
      // Here i is at the word that chose the script, so the copy starts just after it: "viewscript
      // a.py x y" gives {x, y}. When that word is the last one the range is empty.
      options.scriptArgs.assign(argv + i + 1, argv + argc);
      break;
    }
    const std::size_t equals = word.find('=');
    // Only words starting with two dashes are split, at the first '=': "--trace=a=b" has the value
    // "a=b". A word such as "-c=1" is looked up whole and is unknown.
    const bool joined = word.rfind("--", 0) == 0 && equals != std::string::npos;
    const std::string spelling = joined ? word.substr(0, equals) : word;
    const OptionRow* row = FindRow(spelling);
    if (row == nullptr) throw UsageError("unknown option " + spelling + " (see --help)");
    std::string value;
    if (row->valueName != nullptr) {
      if (joined) {
        value = word.substr(equals + 1);
      } else if (i + 1 < argc) {
        // The next word is taken as the value whatever it looks like, so "--trace --list" records
        // to a file named "--list". The increment also keeps the loop from reading the value as an
        // option.
        value = argv[++i];
      } else {
        throw UsageError(spelling + " needs a value: " + spelling + " " + row->valueName);
      }
    } else if (joined) {
      // A flag must not silently drop a value, so "--list=yes" is an error.
      throw UsageError(spelling + " takes no value");
    }
    // A repeated option overwrites the earlier value; the last one wins.
    row->apply(options, value);
    if (row->startsScript) {
      // After -c or -m, i is already at the value, so the script's arguments begin one word later.
      // Leaving the loop keeps words like "--list" from being read as viewscript's own options.
      options.scriptArgs.assign(argv + i + 1, argv + argc);
      break;
    }
  }
  CheckCombination(options);
  return options;
}

std::string HelpText() {
  std::ostringstream text;
  text << "usage: viewscript [OPTIONS] [FILE.py | -c CODE | -m MODULE | -] [ARGS...]\n"
          "\n"
          "Runs Python scripts against the headless 3D viewer. Every command of the loaded module\n"
          "is a Python function in the module View (import View) and in the script's globals;\n"
          "the module viewer reads the viewer's state. With no script, viewscript starts an\n"
          "interactive console on a terminal and reads a script from standard input otherwise.\n"
          "\n"
          "options:\n";
  for (const OptionRow& row : OptionTable()) {
    std::string left =
        row.alias != nullptr ? std::string(row.alias) + ", " + row.spelling : row.spelling;
    if (row.valueName != nullptr) left += std::string(" ") + row.valueName;
    text << "  " << left;
    // Pads the left part to 22 characters, which with the two leading spaces starts the help at
    // column 24: "-h, --help" has 10 characters and gets 12 spaces. The size is compared before
    // subtracting because the unsigned difference would wrap; a longer left part gets a single
    // space.
    text << std::string(left.size() < 22 ? 22 - left.size() : 1, ' ') << row.help << '\n';
  }
  // These lines are not in the table, and their spacing is set by hand to the same column; change
  // it along with the 22 above.
  text << "  FILE.py [ARGS]        run the script FILE.py with sys.argv = [FILE.py, ARGS...]\n"
          "  - [ARGS]              run the script read from standard input\n"
          "\n"
          "exit status: 0 on success, 1 when the script raised (or a replay differed),\n"
          "2 for a usage error or a module that cannot be loaded.\n";
  return text.str();
}

// The Python and pybind11 numbers are header macros, so they tell what viewscript was compiled
// against, not which Python library is loaded at run time.
std::string VersionText() {
  std::ostringstream text;
  text << "viewscript " << VIEWSCRIPT_VERSION << " (Python " << PY_MAJOR_VERSION << '.'
       << PY_MINOR_VERSION << '.' << PY_MICRO_VERSION << ", pybind11 " << PYBIND11_VERSION_MAJOR
       << '.' << PYBIND11_VERSION_MINOR << '.' << PYBIND11_VERSION_PATCH << ")";
  return text.str();
}

}  // namespace KeloViewScript
