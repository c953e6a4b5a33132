// viewscript: starting the embedded interpreter as python3 would start, from viewscript's options.
#pragma once

#include <optional>

#include "viewscript/run/CommandLine.h"
#include "viewscript/run/VirtualEnvironment.h"

namespace KeloViewScript {

// Python ended the run while starting (--help-env, a bad -X value): its exit status.
struct PythonEnded {
  int status;
};

// Whether the run is the interactive console on a terminal.
bool ConsoleOnTerminal(const Options& options);

// Python starts as python3 would with viewscript's own options taken out: it reads its flags,
// the script and sys.argv from the command line itself, and enters `environment` when there is
// one. Throws PythonEnded for a command line Python ends by itself (--help-env, a bad -X value),
// std::runtime_error when Python cannot start, py::error_already_set when the environment
// cannot be entered.
void StartInterpreter(const Options& options, const std::optional<VirtualEnvironment>& environment);

}  // namespace KeloViewScript
