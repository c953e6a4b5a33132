// viewscript: starting Python from a PyConfig and running the chosen mode.
#include "viewscript/Interpreter.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/commands/VekStrongModule.h"
#include "viewscript/Listing.h"
#include "viewscript/ModuleLocation.h"
#include "viewscript/RenderPart.h"
#include "viewscript/Trace.h"

namespace KeloViewScript {
namespace {

void ThrowIfFailed(PyStatus status, PyConfig& config) {
  if (!PyStatus_Exception(status)) return;
  PyConfig_Clear(&config);
  throw std::runtime_error(std::string("cannot start Python: ") +
                           (status.err_msg != nullptr ? status.err_msg : "unknown error"));
}

void SetString(PyConfig& config, wchar_t** field, const std::string& value) {
  ThrowIfFailed(PyConfig_SetBytesString(&config, field, value.c_str()), config);
}

bool ConsoleOnTerminal(const Options& options) {
  return options.mode == RunMode::Console && !options.RunsAction() && isatty(STDIN_FILENO) != 0;
}

void StartInterpreter(const Options& options) {
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  config.parse_argv = 0;
  const std::string program = ProgramPath();
  SetString(config, &config.program_name, program);
  SetString(config, &config.executable, program);

  std::vector<std::string> argv;
  switch (options.mode) {
    case RunMode::Console: argv.emplace_back(""); break;
    case RunMode::File:
      argv.emplace_back(options.target);
      SetString(config, &config.run_filename, options.target);
      break;
    case RunMode::Code:
      argv.emplace_back("-c");
      SetString(config, &config.run_command, options.target + "\n");
      break;
    case RunMode::Module:
      argv.emplace_back("-m");
      SetString(config, &config.run_module, options.target);
      break;
    case RunMode::Stdin: argv.emplace_back("-"); break;
  }
  argv.insert(argv.end(), options.scriptArgs.begin(), options.scriptArgs.end());
  std::vector<char*> pointers;
  pointers.reserve(argv.size());
  for (std::string& word : argv) pointers.push_back(word.data());
  ThrowIfFailed(
      PyConfig_SetBytesArgv(&config, static_cast<Py_ssize_t>(pointers.size()), pointers.data()),
      config);
  // The console prints viewscript's banner instead of Python's.
  if (ConsoleOnTerminal(options)) config.quiet = 1;
  ThrowIfFailed(Py_InitializeFromConfig(&config), config);
  PyConfig_Clear(&config);
}

int RunAction(const Options& options, const CommandTable& table, const py::module_& commands,
              const py::module_& viewer) {
  if (options.list) {
    PrintListing(table, options.json, std::cout);
    std::cout.flush();
    return std::cout ? 0 : 1;
  }
  if (options.stubsFolder) {
    try {
      const std::string written = WriteStubs(table, *options.stubsFolder);
      std::cout << "viewscript: wrote " << written << '\n';
    } catch (const std::runtime_error& error) {
      std::cerr << "viewscript: " << error.what() << '\n';
      return 2;
    }
    return 0;
  }
  return Replay(*options.replayPath, commands, viewer);
}

void PrintBanner(const CommandTable& table) {
  std::string names;
  for (const PreparedCommand& command : table.GetCommands()) {
    names += (names.empty() ? "" : ", ") + command.record->name;
  }
  std::cerr << VersionText() << ": Python console on the headless viewer.\n"
            << "Commands (also as " << table.GetModule().GetShortName() << ".NAME): " << names
            << ".\n"
            << "import viewer to read the viewer's state; help(NAME) describes a command; Ctrl-D "
               "leaves.\n";
}

// sys.exit() in a script (or the console's exit()) ends the process from inside Py_RunMain:
// CPython calls exit() with the script's status, after the atexit handlers took the closing
// snapshot. Only here is that status seen, so a failed picture can still turn a 0 into 1.
void FailSuccessWhenSnapshotFailed(int status, void*) {
  if (status == 0 && ClosingSnapshotFailed()) {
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

}  // namespace

int RunPython(const Options& options, CommandTable& table) {
  try {
    StartInterpreter(options);
  } catch (const std::runtime_error& error) {
    std::cerr << "viewscript: " << error.what() << '\n';
    return 2;
  }

  int status = 0;
  bool prepared = false;
  try {
    const py::module_ commands = BindCommands(table);
    const py::module_ viewer = py::module_::import("viewer");
    const auto snapshotAtExit = [&options] {
      if (!options.snapshotPath) return;
      SnapshotAtExit(*options.snapshotPath);
      on_exit(&FailSuccessWhenSnapshotFailed, nullptr);
    };
    if (options.RunsAction()) {
      snapshotAtExit();
      status = RunAction(options, table, commands, viewer);
    } else {
      py::dict globals = py::module_::import("__main__").attr("__dict__");
      for (const py::handle function : CommandFunctions(commands))
        globals[function.attr("__name__")] = function;
      globals[table.GetModule().GetShortName().c_str()] = commands;
      // A run that ends with status 2 before the script runs writes no file.
      if (ScriptExists(options)) {
        if (options.tracePath) {
          try {
            Trace::Start(*options.tracePath);
            // The trace is complete once the script's own exit handlers have run.
            py::module_::import("atexit").attr("register")(py::cpp_function([] { Trace::Stop(); }));
          } catch (const std::runtime_error& error) {
            std::cerr << "viewscript: " << error.what() << '\n';
            status = 2;
          }
        }
        if (status == 0) snapshotAtExit();
      }
      if (ConsoleOnTerminal(options) && status == 0) PrintBanner(table);
      prepared = status == 0;
    }
  } catch (py::error_already_set& error) {
    error.restore();
    PyErr_Print();
    status = 1;
  }

  if (prepared) {
    status = Py_RunMain();
  } else if (Py_FinalizeEx() < 0 && status == 0) {
    status = 120;
  }
  Trace::Stop();
  if (status == 0 && ClosingSnapshotFailed()) status = 1;
  return status;
}

}  // namespace KeloViewScript
