// viewscript: starting Python from a PyConfig made from the parsed options.
#include "viewscript/run/PythonStart.h"

#include <Python.h>

#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "viewscript/run/ModuleLocation.h"

namespace KeloViewScript {
namespace {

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

}  // namespace

bool ConsoleOnTerminal(const Options& options) {
  return options.mode == RunMode::Console && !options.RunsAction() && isatty(STDIN_FILENO) != 0;
}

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
  // The interpreter is python3's, so its prefixes are python3's: told them, Python does not
  // look for its library upward from the program's folder to the root (0.6 M instructions, 2%
  // of python3's whole start, from a build tree). PYTHONHOME still decides them, as for python3,
  // and a venv keeps the search, which starts from the home its pyvenv.cfg names.
  if (!environment) {
    SetString(config, &config.prefix, KELO_PYTHON_PREFIX);
    SetString(config, &config.exec_prefix, KELO_PYTHON_EXEC_PREFIX);
  }

  ThrowIfFailed(
      PyConfig_SetBytesArgv(&config, static_cast<Py_ssize_t>(pointers.size()), pointers.data()),
      &config);
  // The console prints viewscript's banner instead of Python's.
  if (ConsoleOnTerminal(options)) config.quiet = 1;
  ThrowIfFailed(Py_InitializeFromConfig(&config), &config);
  PyConfig_Clear(&config);
  if (environment && !options.noSite) EnterVirtualEnvironment(*environment);
}

}  // namespace KeloViewScript
