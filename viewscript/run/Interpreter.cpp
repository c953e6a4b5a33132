// viewscript: starting Python from a PyConfig and running the chosen mode.
#include "viewscript/run/Interpreter.h"

#include <pybind11/eval.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/commands/VekStrongModule.h"
#include "viewscript/run/Listing.h"
#include "viewscript/run/ModuleLocation.h"
#include "viewscript/run/VirtualEnvironment.h"
#include "viewscript/trace/Trace.h"
#include "viewscript/viewer/RenderingLibrary.h"

namespace KeloViewScript {
namespace {

// Python ended the run while starting (--help-env, a bad -X value): its exit status.
struct PythonEnded {
  int status;
};

// Throws PythonEnded when Python ended the run, std::runtime_error when it cannot start;
// `config` (if any) is cleared then.
void ThrowIfFailed(PyStatus status, PyConfig* config) {
  if (!PyStatus_Exception(status)) return;
  if (config != nullptr) PyConfig_Clear(config);
  if (PyStatus_IsExit(status)) throw PythonEnded{status.exitcode};
  throw std::runtime_error(std::string("cannot start Python: ") +
                           (status.err_msg != nullptr ? status.err_msg : "unknown error"));
}

void SetString(PyConfig& config, wchar_t** field, const std::string& value) {
  ThrowIfFailed(PyConfig_SetBytesString(&config, field, value.c_str()), &config);
}

bool ConsoleOnTerminal(const Options& options) {
  return options.mode == RunMode::Console && !options.RunsAction() && isatty(STDIN_FILENO) != 0;
}

// Python starts as python3 would with viewscript's own options taken out: it reads its flags,
// the script and sys.argv from the command line itself. Returns the exit status of a command
// line Python ends by itself (--help-env, a bad -X value) as PythonEnded.
void StartInterpreter(const Options& options,
                      const std::optional<VirtualEnvironment>& environment) {
  std::vector<std::string> argv{"viewscript"};
  argv.insert(argv.end(), options.pythonArgs.begin(), options.pythonArgs.end());
  std::vector<char*> pointers;
  pointers.reserve(argv.size());
  for (std::string& word : argv) pointers.push_back(word.data());
  // The pre-configuration (-X dev, -X utf8, -E and -I for PYTHONUTF8 and PYTHONMALLOC) is read
  // from the same command line first; otherwise the first string set below would settle it unread.
  PyPreConfig preconfig;
  PyPreConfig_InitPythonConfig(&preconfig);
  preconfig.parse_argv = 1;
  ThrowIfFailed(Py_PreInitializeFromBytesArgs(&preconfig, static_cast<Py_ssize_t>(pointers.size()),
                                              pointers.data()),
                nullptr);
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  config.parse_argv = 1;
  // Python's own messages ("can't open file ...") then start as viewscript's do.
  SetString(config, &config.program_name, "viewscript");
  SetString(config, &config.executable, environment ? environment->executable : ProgramPath());

  ThrowIfFailed(
      PyConfig_SetBytesArgv(&config, static_cast<Py_ssize_t>(pointers.size()), pointers.data()),
      &config);
  // The console prints viewscript's banner instead of Python's.
  if (ConsoleOnTerminal(options)) config.quiet = 1;
  ThrowIfFailed(Py_InitializeFromConfig(&config), &config);
  PyConfig_Clear(&config);
  if (environment && !options.noSite) EnterVirtualEnvironment(*environment);
}

int RunAction(const Options& options, const CommandTable& table, const py::module_& commands,
              const py::module_& viewer) {
  if (options.list) {
    // Made whole first, so that nothing between the failed write and the report resets errno.
    std::ostringstream listing;
    PrintListing(table, options.json, listing);
    errno = 0;
    std::cout << listing.str();
    return FlushStandardOutput(0);
  }
  if (options.stubsFolder) {
    try {
      const std::string written = WriteStubs(table, *options.stubsFolder);
      std::cout << "viewscript: wrote " << written << '\n';
    } catch (const std::runtime_error& error) {
      std::cerr << "viewscript: " << error.what() << '\n';
      return 2;
    }
    return FlushStandardOutput(0);
  }
  if (options.scriptFromTrace) {
    return WriteScriptFromTrace(options.scriptFromTrace->first, options.scriptFromTrace->second,
                                table.GetModule().GetShortName());
  }
  return FlushStandardOutput(Replay(*options.replayPath, commands, viewer));
}

void PrintBanner(const CommandTable& table) {
  std::string names;
  for (const PreparedCommand& command : table.GetCommands()) {
    names += (names.empty() ? "" : ", ") + command.record->name;
  }
  std::cerr << VersionText() << ": Python console on the headless viewer.\n"
            << "Commands (also as " << table.GetModule().GetShortName() << ".NAME): " << names
            << ".\n"
            << "viewer (imported) reads and changes the viewer's state; help(NAME) describes a "
               "command; Ctrl-D leaves.\n";
}

// Whether a file the run was asked to write (the closing snapshot, the trace) could not be.
bool OutputFailed() { return ClosingSnapshotFailed() || Trace::Failed(); }

// sys.exit() in a script (or the console's exit()) ends the process from inside Py_RunMain:
// CPython calls exit() with the script's status, after the atexit handlers took the closing
// snapshot and put the trace in place. Only here is that status seen, so a failed output can
// still turn a 0 into 1.
void FailSuccessWhenOutputFailed(int status, void*) {
  if (status == 0 && OutputFailed()) {
    std::fflush(nullptr);
    std::_Exit(1);
  }
}

// Whether the script is there to run. Py_RunMain reports a missing one (status 2); neither the
// trace nor the closing snapshot is written for it, so that existing files are left as they were.
bool ScriptExists(const Options& options) {
  if (options.mode != RunMode::File) return true;
  std::FILE* script = std::fopen(options.target.c_str(), "rb");
  if (script == nullptr) return false;
  std::fclose(script);
  return true;
}

// Whether the script is a model file that Python cannot compile: the user most likely meant to
// load it with --scene. Python itself reports the compile error when it runs the file. Only a
// name that does not end in .py asks the rendering part (loading it) about model formats.
bool LooksLikeMisplacedScene(const Options& options) {
  const std::string& path = options.target;
  if (options.mode != RunMode::File || (path.size() >= 3 && path.rfind(".py") == path.size() - 3))
    return false;
  try {
    if (!LoadRenderingLibrary().isSceneFileName(path)) return false;
  } catch (const std::runtime_error&) {
    return false;
  }
  try {
    py::dict scope;
    scope["path"] = options.target;
    py::exec(
        "with open(path, 'rb') as file:\n"
        "    compile(file.read(), path, 'exec', dont_inherit=True)\n",
        scope);
  } catch (py::error_already_set&) {
    return true;
  }
  return false;
}

// The commands, and the module holding them, are globals of __main__ and built-in names too:
// every module of the run sees them without an import, the __mp_main__ that a multiprocessing
// child runs the script's functions from among them.
void InstallCommands(const CommandTable& table, const py::module_& commands) {
  for (const char* home : {"__main__", "builtins"}) {
    const py::module_ module = py::module_::import(home);
    for (const py::handle function : CommandFunctions(commands))
      module.attr(function.attr("__name__")) = function;
    module.attr(table.GetModule().GetShortName().c_str()) = commands;
  }
}

}  // namespace

int FlushStandardOutput(int status) {
  std::cout.flush();
  const bool written =
      static_cast<bool>(std::cout) && std::fflush(stdout) == 0 && !std::ferror(stdout);
  if (written) return status;
  const int reason = errno != 0 ? errno : EIO;
  std::cerr << "viewscript: cannot write to standard output: " << std::strerror(reason) << '\n';
  return kStandardOutputFailed;
}

int RunPython(const Options& options, CommandTable& table) {
  const std::optional<VirtualEnvironment> environment =
      FindVirtualEnvironment(options.invokedAs, ProgramPath());
  try {
    StartInterpreter(options, environment);
  } catch (const PythonEnded& ended) {
    return ended.status;
  } catch (const std::runtime_error& error) {
    std::cerr << "viewscript: " << error.what() << '\n';
    return 2;
  } catch (py::error_already_set& error) {
    error.restore();
    PyErr_Print();
    Py_FinalizeEx();
    return 2;
  }

  int status = 0;
  bool prepared = false;
  bool sceneHint = false;
  try {
    const py::module_ commands = BindCommands(table);
    const py::module_ viewer = py::module_::import("viewer");
    const auto snapshotAtExit = [&options] {
      if (!options.snapshotPath) return;
      SnapshotAtExit(*options.snapshotPath, options.snapshotWidth, options.snapshotHeight);
      on_exit(&FailSuccessWhenOutputFailed, nullptr);
    };
    if (options.RunsAction()) {
      snapshotAtExit();
      status = RunAction(options, table, commands, viewer);
    } else {
      InstallCommands(table, commands);
      if (ConsoleOnTerminal(options)) py::module_::import("__main__").attr("viewer") = viewer;
      // A run that ends with status 2 before the script runs writes no file.
      if (ScriptExists(options)) {
        if (options.tracePath) {
          try {
            Trace::Start(*options.tracePath);
            // The model --scene loaded (with its --up) is the trace's first change, as
            // viewer.load_scene records it, then the framing of --fit, as viewer.frame_scene.
            if (options.scenePath) {
              const std::string recorded = RecordedPath(*options.scenePath);
              const auto path = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefaultAndSize(
                  recorded.data(), static_cast<Py_ssize_t>(recorded.size())));
              RecordViewerChangeIfTracing("load_scene",
                                          options.upAxis == "auto"
                                              ? py::make_tuple(path).ptr()
                                              : py::make_tuple(path, options.upAxis).ptr());
            }
            if (options.fit) RecordViewerChangeIfTracing("frame_scene", py::make_tuple().ptr());
            // The trace is complete once the script's own exit handlers have run.
            py::module_::import("atexit").attr("register")(py::cpp_function([] { Trace::Stop(); }));
            on_exit(&FailSuccessWhenOutputFailed, nullptr);
          } catch (const std::runtime_error& error) {
            std::cerr << "viewscript: " << error.what() << '\n';
            status = 2;
          }
        }
        if (status == 0) snapshotAtExit();
      }
      if (ConsoleOnTerminal(options) && status == 0 && !options.quiet) PrintBanner(table);
      sceneHint = LooksLikeMisplacedScene(options);
      prepared = status == 0;
    }
  } catch (py::error_already_set& error) {
    error.restore();
    PyErr_Print();
    status = 1;
  }

  if (prepared) {
    status = Py_RunMain();
    if (status != 0 && sceneHint)
      std::cerr << "viewscript: did you mean --scene " << options.target << "?\n";
  } else if (Py_FinalizeEx() < 0 && status == 0) {
    status = 120;
  }
  Trace::Stop();
  if (status == 0 && OutputFailed()) status = 1;
  return status;
}

}  // namespace KeloViewScript
