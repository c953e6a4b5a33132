// viewscript: the two option tables, the parser and the help text made from the tables.
#include "viewscript/run/CommandLine.h"
#include "viewscript/files/OutputPaths.h"

#include <Python.h>

#include <pybind11/detail/common.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <sstream>

namespace KeloViewScript {
namespace {

// "WxH" with both sides in 1..8192.
void ParseSize(Options& options, const std::string& value) {
  // Builds the error instead of throwing it, so that the checks below, the nested lambda's
  // included, can write `throw fail()` and all quote the whole value rather than one side of it.
  const auto fail = [&] {
    return UsageError(
        "--snapshot-size expects WIDTHxHEIGHT with each side between 1 and 8192, got '" + value +
        "'");
  };
  // Splits at the first x, which must have something on both sides: "x480" gives 0 and "640x" ends
  // at its x, and both are refused. A second x lands in the height, where the digit check refuses
  // it.
  const std::size_t by = value.find('x');
  if (by == std::string::npos || by == 0 || by + 1 == value.size()) throw fail();
  const auto side = [&](const std::string& digits) {
    // The length limit comes before std::stoi so that no long run of digits can overflow it, and
    // the digit check refuses the signs and spaces that stoi would accept. Leading zeros count
    // towards the length, so "08192" is refused although its value is in range.
    if (digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos)
      throw fail();
    const int number = std::stoi(digits);
    if (number < 1 || number > 8192) throw fail();
    return number;
  };
  // The width is stored before the height is checked. That does no harm, since a throw abandons
  // the Options being filled in by ParseCommandLine.
  options.snapshotWidth = side(value.substr(0, by));
  options.snapshotHeight = side(value.substr(by + 1));
  // Lets CheckCombination tell a size that was asked for from the default, even when both are
  // 640x480.
  options.snapshotSizeGiven = true;
}

// Accepts what strtod reads, provided it uses up the whole value: "2.5" passes, while "10s" stops
// at the s and is refused. Writing the range test as !(seconds > 0) also catches NaN, for which
// each comparison is false, and isfinite refuses "inf" and numbers too large for a double, such as
// 1e999.
void ParseSceneTimeout(Options& options, const std::string& value) {
  char* end = nullptr;
  const double seconds = std::strtod(value.c_str(), &end);
  if (value.empty() || end != value.c_str() + value.size() || !(seconds > 0) ||
      !std::isfinite(seconds)) {
    throw UsageError("--scene-timeout expects a number of seconds more than 0, got '" + value +
                     "'");
  }
  options.sceneTimeout = seconds;
}

// `value` when it is one of `names`; otherwise a usage error listing them as "A, B or C".
std::string OneOf(const char* option, const std::string& value,
                  std::initializer_list<const char*> names) {
  // The list is put together while the names are being compared, so it is complete exactly when
  // none matched and the error needs it.
  std::string listed;
  std::size_t index = 0;
  for (const char* name : names) {
    if (value == name) return value;
    // The separator depends on the position: none before the first name, " or " before the last, a
    // comma between. Four names therefore read "surface, wireframe, surface-with-edges or points",
    // and two read "perspective or orthographic".
    listed += (index == 0 ? "" : index + 1 == names.size() ? " or " : ", ") + std::string(name);
    ++index;
  }
  throw UsageError(std::string(option) + " expects " + listed + ", got '" + value + "'");
}

// One of viewscript's own options. They are all long, so none can be read as Python's.
struct OptionRow {
  const char* spelling;    // "--module"
  // CountValues derives the number of values from the spaces in this text, so it steers the parser
  // as well as the help: keep exactly one space between names and none inside a name.
  const char* valueNames;  // "PATH", "TRACE OUT.py", or null for a flag
  const char* help;
  // Called by TakeOwnOption with exactly as many values as valueNames has words, which is why the
  // rows index v[0] and v[1] without a check.
  std::function<void(Options&, const std::vector<std::string>& values)> apply;
};

// Both the parser and HelpText read this table, so a new row is parsed and documented at once, in
// the position it has here. Rules between options belong in CheckCombination, because a row runs
// before the rest of the command line is known. The table is built on the first call and lives
// until the process ends, so pointers to its rows stay valid. An option given twice keeps its last
// value.
const std::vector<OptionRow>& OptionTable() {
  using Values = std::vector<std::string>;
  static const std::vector<OptionRow> table = {
      {"--module", "PATH",
       "load the command module at PATH instead of the one installed beside viewscript",
       [](Options& o, const Values& v) { o.modulePath = v[0]; }},
      {"--list", nullptr,
       "print the registered commands (arguments, types, result, descriptions) and exit",
       [](Options& o, const Values&) { o.list = true; }},
      {"--json", nullptr, "with --list: print the listing as JSON",
       [](Options& o, const Values&) { o.json = true; }},
      {"--emit-stubs", "DIR", "write the type stubs View.pyi and viewer.pyi into DIR and exit",
       [](Options& o, const Values& v) { o.stubsFolder = v[0]; }},
      {"--trace", "FILE",
       "record every command call and viewer change of the script (arguments, result or "
       "error) as JSON lines in FILE; works in the console too",
       [](Options& o, const Values& v) { o.tracePath = v[0]; }},
      {"--replay", "FILE",
       "run the calls recorded in FILE again and report the first whose outcome differs",
       [](Options& o, const Values& v) { o.replayPath = v[0]; }},
      {"--script-from-trace", "TRACE OUT.py",
       "write OUT.py, a Python script that makes the calls and viewer changes recorded in "
       "TRACE again, in order, with the recorded outcomes as comments, and exit",
       [](Options& o, const Values& v) { o.scriptFromTrace.emplace(v[0], v[1]); }},
      {"--scene", "FILE",
       "load the model in FILE (OBJ, STL, PLY, ...) as the view's scene before the script runs, "
       "and frame it (as --fit does) unless --no-fit is given",
       [](Options& o, const Values& v) { o.scenePath = v[0]; }},
      {"--up", "AXIS",
       "with --scene: the file's up axis, auto (as the format says), x, y, z, -x, -y or -z",
       [](Options& o, const Values& v) { o.upAxis = v[0]; }},
      {"--scene-timeout", "SECONDS",
       "with --scene: how long reading the file may take (default 120); a longer load is "
       "refused",
       [](Options& o, const Values& v) { ParseSceneTimeout(o, v[0]); }},
      {"--fit", nullptr,
       "before the script runs (after --scene), move the camera so that the scene fills the view "
       "(the default with --scene)",
       [](Options& o, const Values&) { o.fit = true; }},
      {"--no-fit", nullptr,
       "with --scene: keep the camera as it starts instead of framing the model",
       [](Options& o, const Values&) { o.noFit = true; }},
      {"--projection", "NAME",
       "before the script runs (before --fit), set how pictures are projected: perspective or "
       "orthographic",
       [](Options& o, const Values& v) {
         // Checked while parsing, so a misspelt name ends as a usage error before anything runs.
         o.projection = OneOf("--projection", v[0], {"perspective", "orthographic"});
       }},
      {"--style", "MODE",
       "before the script runs, set how the model's triangles are drawn: surface, wireframe, "
       "surface-with-edges or points",
       [](Options& o, const Values& v) {
         o.style = OneOf("--style", v[0], {"surface", "wireframe", "surface-with-edges", "points"});
       }},
      {"--lighting", "PRESET",
       "before the script runs, set the lights pictures are lit by: default, headlight, studio or "
       "flat",
       [](Options& o, const Values& v) {
         o.lighting = OneOf("--lighting", v[0], {"default", "headlight", "studio", "flat"});
       }},
      {"--snapshot", "PATH",
       "when the script, the console or --replay ends (however it ends), render the view and "
       "write it to PATH as PNG",
       [](Options& o, const Values& v) { o.snapshotPath = v[0]; }},
      {"--snapshot-size", "WxH",
       "with --snapshot: the picture's width and height in pixels (default 640x480)",
       [](Options& o, const Values& v) { ParseSize(o, v[0]); }},
      {"--help", nullptr, "print this help and exit (also -h, -?)",
       [](Options& o, const Values&) { o.help = true; }},
      {"--version", nullptr, "print viewscript's and Python's versions and exit (also -V)",
       [](Options& o, const Values&) { o.version = true; }},
  };
  return table;
}

// One of python3's flags. Those with a value take the rest of their word or the next word;
// -c and -m end the options.
struct PythonFlag {
  char letter;
  const char* valueName;  // null for a flag without a value
  const char* help;
};

// Holds the letters the cluster loop in ParseCommandLine accepts, besides h, ? and V, which it
// handles before looking here. A letter that is missing is refused as unknown instead of being
// handed to Python, and a wrong valueName would make the loop read a value as more flags, or the
// reverse.
const std::vector<PythonFlag>& PythonFlags() {
  static const std::vector<PythonFlag> flags = {
      {'b', nullptr, "warn about str(bytes) and bytes == str (-bb: raise)"},
      {'B', nullptr, "do not write .pyc files on import"},
      {'c', "CODE", "run CODE; the arguments after it go to sys.argv[1:]"},
      {'d', nullptr, "parser debugging output (debug builds of Python only)"},
      {'E', nullptr, "ignore the PYTHON* environment variables"},
      {'i', nullptr, "inspect interactively after running the script"},
      {'I', nullptr, "isolate Python from the user's environment (implies -E, -P and -s)"},
      {'m', "MODULE",
       "run library module MODULE as a script (e.g. -m unittest); the arguments after it go "
       "to sys.argv[1:]"},
      {'O', nullptr, "remove assert statements (-OO: docstrings too)"},
      {'P', nullptr, "do not put the script's folder (or the current one) first on sys.path"},
      {'q', nullptr, "no banner in the interactive console"},
      {'R', nullptr, "accepted for compatibility (hash randomisation is always on)"},
      {'s', nullptr, "do not add the user's site folder to sys.path"},
      {'S', nullptr, "do not import site (no site-packages, no virtual environment)"},
      {'u', nullptr, "unbuffered stdout and stderr"},
      {'v', nullptr, "trace imports (-vv: more)"},
      {'W', "ARG", "warning control: action:message:category:module:lineno"},
      {'x', nullptr, "skip the first line of the script"},
      {'X', "OPT", "set an implementation-specific option (see --help-xoptions)"},
  };
  return flags;
}

// Python's long options, passed to Python as they are; --help and --version are viewscript's.
struct PythonLongOption {
  const char* spelling;
  // For an option with a value this is also the list of accepted values, separated by bars, which
  // ParseCommandLine checks the given word against.
  const char* valueName;
  const char* help;
};

const std::vector<PythonLongOption>& PythonLongOptions() {
  static const std::vector<PythonLongOption> options = {
      {"--check-hash-based-pycs", "always|default|never",
       "how Python invalidates hash-based .pyc files"},
      {"--help-env", nullptr, "print Python's help on its environment variables and exit"},
      {"--help-xoptions", nullptr, "print Python's help on its -X options and exit"},
      {"--help-all", nullptr, "print Python's complete help and exit"},
  };
  return options;
}

// Matches the whole spelling, so a shortened option such as --snap is not found. Returns null when
// there is no such row, and ParseCommandLine then tries Python's long options.
const OptionRow* FindOption(const std::string& spelling) {
  for (const OptionRow& row : OptionTable()) {
    if (spelling == row.spelling) return &row;
  }
  return nullptr;
}

// ParseCommandLine passes the word uncut, so a form joined with = does not match here and ends as
// an unknown option.
const PythonLongOption* FindPythonLongOption(const std::string& spelling) {
  for (const PythonLongOption& option : PythonLongOptions()) {
    if (spelling == option.spelling) return &option;
  }
  return nullptr;
}

// Case matters: b and B are different flags. Null means the letter is neither passed on nor
// ignored but reported as a usage error.
const PythonFlag* FindFlag(char letter) {
  for (const PythonFlag& flag : PythonFlags()) {
    if (flag.letter == letter) return &flag;
  }
  return nullptr;
}

// Counts the spaces and adds one: "PATH" gives 1, "TRACE OUT.py" gives 2, and null, a flag, gives
// 0.
std::size_t CountValues(const char* valueNames) {
  if (valueNames == nullptr) return 0;
  return 1 + static_cast<std::size_t>(
                 std::count(valueNames, valueNames + std::strlen(valueNames), ' '));
}

// Whether two paths name one existing file (the same path spelt differently included).
bool SameFile(const std::string& first, const std::string& second) {
  // stat follows symbolic links, so a link to the file counts as the file itself; device and inode
  // are compared together because an inode number is unique only within its device. When either
  // path cannot be examined the answer is false, which lets an output that does not exist yet
  // pass.
  struct stat a {};
  struct stat b {};
  return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Runs once the command line has been read, so the order in which the options were given does not
// matter. It throws at the first rule broken, so the order of the tests decides which message the
// user sees when several apply.
void CheckCombination(const Options& options) {
  if (options.json && !options.list) throw UsageError("--json goes with --list");
  if (options.noFit && !options.scenePath) throw UsageError("--no-fit goes with --scene");
  if (options.noFit && options.fit) throw UsageError("--fit and --no-fit do not go together");
  // Compares the value rather than whether the option was given, so an explicit `--up auto` passes
  // without --scene.
  if (options.upAxis != "auto" && !options.scenePath) throw UsageError("--up goes with --scene");
  if (options.sceneTimeout && !options.scenePath)
    throw UsageError("--scene-timeout goes with --scene");
  if (options.snapshotSizeGiven && !options.snapshotPath)
    throw UsageError("--snapshot-size goes with --snapshot");
  // The optionals are tested for presence, not content, so an action given with an empty path
  // still counts as asked for.
  const int actions = int(options.list) + int(bool(options.stubsFolder)) +
                      int(bool(options.replayPath)) + int(bool(options.scriptFromTrace));
  if (actions > 1) {
    throw UsageError("--list, --emit-stubs, --replay and --script-from-trace do not go together");
  }
  // TakeScript is what moves the mode away from Console. Words after a script belong to the
  // script, so `--list a.py` is refused here, while `a.py --list` runs a.py with --list as its
  // argument.
  if (options.RunsAction() && options.mode != RunMode::Console) {
    throw UsageError(
        "a script, -c, -m or - does not go with --list, --emit-stubs, --replay or "
        "--script-from-trace");
  }
  // Checked before anything is opened, so that the refused run leaves an existing trace as it was.
  if (options.tracePath && options.RunsAction()) {
    throw UsageError(
        "--trace records a script; it does not go with --list, --emit-stubs, --replay or "
        "--script-from-trace");
  }
  // A picture of the viewer after --replay shows what the replay did; the other actions leave
  // nothing to show.
  if (options.snapshotPath && options.RunsAction() && !options.replayPath) {
    throw UsageError("--snapshot goes with a script, the console or --replay");
  }
  // Compares the files rather than the spellings, so "t.jsonl" and "./t.jsonl" are recognised as
  // one existing file.
  if (options.scriptFromTrace &&
      SameFile(options.scriptFromTrace->first, options.scriptFromTrace->second)) {
    throw UsageError("--script-from-trace " + options.scriptFromTrace->second +
                     " would overwrite the trace itself");
  }
}

// The options checked together, with what follows from them: a model given with --scene is
// framed unless --no-fit says otherwise.
Options& Settled(Options& options) {
  // Comes before PrepareOutputs so that a combination that makes no sense is reported as such,
  // whatever state the output paths are in.
  CheckCombination(options);
  if (options.scenePath && !options.noFit) options.fit = true;
  // Skipped for help and version, so that an output path that may not be written does not keep
  // them from being printed. The combination check above still applies to them.
  if (!options.help && !options.version) PrepareOutputs(options);
  return options;
}

// The rest of the command line from `first` on is what runs and its sys.argv[1:].
void TakeScript(Options& options, RunMode mode, std::string target, int first, int argc,
                const char* const* argv) {
  // For a file or standard input, `first` is the index of the script word itself, so scriptArgs
  // starts with the script; for -c and -m it is the word after the code or module, so scriptArgs
  // holds the arguments alone. With nothing left, `first` equals argc and the range is empty.
  options.mode = mode;
  options.target = std::move(target);
  options.scriptArgs.assign(argv + first, argv + argc);
  // Appended after the flags collected so far, so that pythonArgs keeps the words in command-line
  // order. For -c and -m the caller has already added the code or module.
  options.pythonArgs.insert(options.pythonArgs.end(), argv + first, argv + argc);
}

// A viewscript option at argv[i], with its values (joined by = or in the next words). Returns
// the index of its last word.
int TakeOwnOption(Options& options, const OptionRow& row, const std::string& word,
                  std::size_t equals, int i, int argc, const char* const* argv) {
  // Without an = sign `equals` is npos, and substr then returns the whole word.
  const std::string spelling = word.substr(0, equals);
  const std::size_t count = CountValues(row.valueNames);
  std::vector<std::string> values;
  if (equals != std::string::npos) {
    // The joined form can carry just one value, so `--list=x` and `--script-from-trace=a` are both
    // refused, with different messages.
    if (count != 1) {
      throw UsageError(count == 0 ? spelling + " takes no value"
                                  : spelling + " takes its values as separate words: " + spelling +
                                        " " + row.valueNames);
    }
    // Cut at the first = sign, so later ones stay in the value: `--module=a=b` gives "a=b". An
    // empty value after the sign is accepted here and passed to the row.
    values.push_back(word.substr(equals + 1));
  }
  // Takes the next words as they stand, even when they begin with a dash: in `--module --list` the
  // path is "--list". The loop does not run when the joined form has already filled the one value.
  while (values.size() < count) {
    if (i + 1 >= argc) {
      throw UsageError(spelling + " needs " + (count == 1 ? "a value" : "values") + ": " +
                       spelling + " " + row.valueNames);
    }
    values.emplace_back(argv[++i]);
  }
  row.apply(options, values);
  // The loop in ParseCommandLine adds one to this index, so it must name the last word used, not
  // the one after it.
  return i;
}

}  // namespace

// Reads the words from left to right until something to run is found: a file, -, -c, -m, or the
// word after --. From there on the words go to the script unread. viewscript's own options are
// applied to `options`, while Python's are collected unchanged in pythonArgs. With nothing to run,
// the mode stays as Options sets it. Throws UsageError for a word it cannot accept, and finishes
// through Settled.
Options ParseCommandLine(int argc, const char* const* argv) {
  Options options;
  if (argc > 0) options.invokedAs = argv[0];
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") {
      options.pythonArgs.push_back(word);
      // After -- the next word is the script even if it starts with a dash, except that a lone -
      // still means standard input. When -- is the last word, the mode is left alone.
      if (i + 1 < argc) {
        const std::string script = argv[i + 1];
        TakeScript(options, script == "-" ? RunMode::Stdin : RunMode::File, script, i + 1, argc,
                   argv);
      }
      break;
    }
    // A lone - has to be caught here, since it also starts with a dash and would otherwise be
    // taken for a cluster without letters. An empty word counts as a file name.
    if (word == "-" || word.empty() || word[0] != '-') {
      TakeScript(options, word == "-" ? RunMode::Stdin : RunMode::File, word, i, argc, argv);
      break;
    }
    if (word.rfind("--", 0) == 0) {
      const std::size_t equals = word.find('=');
      const std::string spelling = word.substr(0, equals);
      // viewscript's table is searched first, and its words are not added to pythonArgs, so Python
      // never receives them.
      if (const OptionRow* row = FindOption(spelling)) {
        i = TakeOwnOption(options, *row, word, equals, i, argc, argv);
        continue;
      }
      const PythonLongOption* python = FindPythonLongOption(word);
      if (python == nullptr) throw UsageError("unknown option " + spelling + " (see --help)");
      options.pythonArgs.push_back(word);
      if (python->valueName != nullptr) {
        if (i + 1 >= argc) {
          throw UsageError(word + " needs a value: " + word + " " + python->valueName);
        }
        const std::string value = argv[++i];
        // Python would print its whole usage; the choices are in the value's name.
        const std::string choices = std::string("|") + python->valueName + "|";
        if (choices.find("|" + value + "|") == std::string::npos) {
          throw UsageError(word + " takes one of " + python->valueName + ", not '" + value + "'");
        }
        options.pythonArgs.push_back(value);
      }
      continue;
    }
    // A cluster of Python's short flags: -uBq, -Werror, -uc CODE, -c'CODE'.
    options.pythonArgs.push_back(word);
    // Goes through the letters after the dash until one takes a value. In -uBq none does, so all
    // three are read; the word itself is already in pythonArgs, whole.
    for (std::size_t j = 1; j < word.size(); ++j) {
      const char letter = word[j];
      if (letter == 'h' || letter == '?') {
        // Parsing goes on after this, so a mistake later on the command line is still reported
        // instead of the help.
        options.help = true;
        continue;
      }
      if (letter == 'V') {
        options.version = true;
        continue;
      }
      const PythonFlag* flag = FindFlag(letter);
      if (flag == nullptr) {
        throw UsageError(std::string("unknown option -") + letter + " (see --help)");
      }
      // These three are noted in `options` as well as staying in pythonArgs with the rest of their
      // word.
      if (letter == 'q') options.quiet = true;
      if (letter == 'S') options.noSite = true;
      if (letter == 'i') options.inspect = true;
      if (flag->valueName == nullptr) continue;
      // The rest of the word is the value: -Werror gives "error". In -uc CODE nothing follows the
      // c, so the next word is taken instead.
      std::string value = word.substr(j + 1);
      if (value.empty()) {
        if (i + 1 >= argc) {
          throw UsageError(std::string("-") + letter + " needs a value: -" + letter + " " +
                           flag->valueName);
        }
        value = argv[++i];
        // Added only when the value was a word of its own; a joined value is already in pythonArgs
        // as part of its cluster and would appear twice.
        options.pythonArgs.push_back(value);
      }
      if (letter == 'c' || letter == 'm') {
        // By now i is at the last word used, whether the code was joined or separate, so the
        // arguments start at i + 1: `-c CODE a b` gives a and b.
        TakeScript(options, letter == 'c' ? RunMode::Code : RunMode::Module, value, i + 1, argc,
                   argv);
        // Returns directly because a break would leave just the loop over letters, and the outer
        // loop would then read the script's arguments as options.
        return Settled(options);
      }
      // The value used up the rest of this word, so its characters must not be read as flags.
      break;
    }
  }
  return Settled(options);
}

namespace {

void HelpLine(std::ostringstream& text, const std::string& left, const char* help) {
  // Pads the left part to 28 characters: "--module PATH" has 13 and gets 15 spaces. A longer one,
  // such as "--script-from-trace TRACE OUT.py" with 32, gets a single space; without that case the
  // unsigned subtraction would wrap round to a huge count.
  constexpr std::size_t kColumn = 28;
  text << "  " << left << std::string(left.size() < kColumn ? kColumn - left.size() : 1, ' ')
       << help << '\n';
}

}  // namespace

// The option lists come from the same three tables the parser uses, in table order, so they cannot
// drift apart from it. The usage text, the script forms and the exit statuses are written by hand
// and must be kept in step with the code.
std::string HelpText() {
  std::ostringstream text;
  text << "usage: viewscript [OPTIONS] [FILE.py | -c CODE | -m MODULE | -] [ARGS...]\n"
          "\n"
          "Runs Python scripts against the headless 3D viewer. Every command of the loaded module\n"
          "is a Python function in the module View (import View) and a built-in name in every\n"
          "module of the run; the module viewer reads and changes the viewer's state. With no\n"
          "script, viewscript starts an interactive console on a terminal and reads a script\n"
          "from standard input otherwise. An active virtual environment (VIRTUAL_ENV, or\n"
          "viewscript started from a venv's bin/) is used as its python would use it.\n"
          "\n"
          "viewscript's options:\n";
  for (const OptionRow& row : OptionTable()) {
    std::string left = row.spelling;
    if (row.valueNames != nullptr) left += std::string(" ") + row.valueNames;
    HelpLine(text, left, row.help);
  }
  text
      << "\npython3's options (as python3 reads them; flags combine, as in -uc CODE or -Werror):\n";
  for (const PythonFlag& flag : PythonFlags()) {
    std::string left = std::string("-") + flag.letter;
    if (flag.valueName != nullptr) left += std::string(" ") + flag.valueName;
    HelpLine(text, left, flag.help);
  }
  for (const PythonLongOption& option : PythonLongOptions()) {
    std::string left = option.spelling;
    if (option.valueName != nullptr) left += std::string(" ") + option.valueName;
    HelpLine(text, left, option.help);
  }
  HelpLine(text, "FILE.py [ARGS]", "run the script FILE.py with sys.argv = [FILE.py, ARGS...]");
  HelpLine(text, "- [ARGS]", "run the script read from standard input");
  text << "\n"
          "exit status: 0 on success; 1 when the script raised, a replay differed or the\n"
          "--snapshot picture could not be written; 2 for a usage error, a missing script, a\n"
          "module that cannot be loaded, a --scene file that cannot be read, or a trace that\n"
          "cannot be read or written; the script's own status when it calls sys.exit().\n";
  return text.str();
}

// The numbers are macros fixed when viewscript is compiled, so the Python version named is that of
// the headers it was built with, not one asked of the running interpreter.
std::string VersionText() {
  std::ostringstream text;
  text << "viewscript " << VIEWSCRIPT_VERSION << " (Python " << PY_MAJOR_VERSION << '.'
       << PY_MINOR_VERSION << '.' << PY_MICRO_VERSION << ", pybind11 " << PYBIND11_VERSION_MAJOR
       << '.' << PYBIND11_VERSION_MINOR << '.' << PYBIND11_VERSION_PATCH << ")";
  return text.str();
}

}  // namespace KeloViewScript
