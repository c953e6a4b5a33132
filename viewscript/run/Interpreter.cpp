// viewscript: a run from start to finish: Python started, the commands bound, the outputs begun,
// the script (or an action) run, the outputs completed.
#include "viewscript/run/Interpreter.h"

#include <pybind11/eval.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/commands/VekStrongModule.h"
#include "viewscript/run/Actions.h"
#include "viewscript/run/Endings.h"
#include "viewscript/run/ModuleLocation.h"
#include "viewscript/run/PythonStart.h"
#include "viewscript/run/RunOutputs.h"
#include "viewscript/run/StandardStreams.h"
#include "viewscript/run/VirtualEnvironment.h"
#include "viewscript/viewer/RenderingLibrary.h"

namespace KeloViewScript {
namespace {

void PrintBanner(const CommandTable& table) {
  std::string names;
  for (const PreparedCommand& command : table.GetCommands()) {
    names += (names.empty() ? "" : ", ") + command.record->name;
  }
  PrintError(VersionText() + ": Python console on the headless viewer.\n" + "Commands (also as " +
             table.GetModule().GetShortName() + ".NAME): " + names + ".\n" +
             "viewer (imported) reads and changes the viewer's state; help(NAME) describes a "
             "command; Ctrl-D leaves.\n");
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
  const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  if (written) return status;
  const int reason = errno != 0 ? errno : EIO;
  PrintError(std::string("viewscript: cannot write to standard output: ") + std::strerror(reason) +
             '\n');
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
    PrintError(std::string("viewscript: ") + error.what() + '\n');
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
    if (options.tracePath || options.snapshotPath) EndOrderlyOnTerminationSignals();
    // The viewer module is made here only for a run that uses it itself (an action, the
    // console's `viewer`); a script's `import viewer` makes it, as any built-in module: making
    // it is a fiftieth of the instructions of a start that never uses it.
    if (options.RunsAction()) {
      ArrangeClosingSnapshot(options);
      status = RunAction(options, table, commands, py::module_::import("viewer"));
    } else {
      InstallCommands(table, commands);
      if (ConsoleOnTerminal(options))
        py::module_::import("__main__").attr("viewer") = py::module_::import("viewer");
      // A run that ends with status 2 before the script runs writes no file.
      if (ScriptExists(options)) {
        status = StartTrace(options);
        if (status == 0) ArrangeClosingSnapshot(options);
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
      PrintError("viewscript: did you mean --scene " + options.target + "?\n");
  } else if (Py_FinalizeEx() < 0 && status == 0) {
    status = 120;
  }
  return FinishOutputs(status);
}

}  // namespace KeloViewScript
