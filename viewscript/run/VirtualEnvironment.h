// viewscript: the virtual environment a run belongs to, used as that environment's python uses it.
//
// A venv's python finds its environment from its own place (bin/ beside pyvenv.cfg); viewscript
// lies elsewhere, so it is told by VIRTUAL_ENV (an activated environment) or by being started
// through a venv's bin/ (a link there). Python starts as it would outside the environment and
// the environment is then entered as site.py enters one: the venv's site-packages before the
// system's (which are dropped when pyvenv.cfg leaves them out), sys.prefix and sys.exec_prefix
// the venv. With -S (no site) nothing is entered, as with the venv's python.
#pragma once

#include <optional>
#include <string>

namespace KeloViewScript {

struct VirtualEnvironment {
  std::string folder;      // holds pyvenv.cfg
  std::string executable;  // what sys.executable is: the path viewscript was started through
};

// The environment of a program started as `invokedAs` (argv[0]; looked up in PATH when it has
// no slash), whose own path is `programPath`: the venv whose bin/ holds `invokedAs`, else the
// one VIRTUAL_ENV names when it holds a pyvenv.cfg, else none. Throws nothing.
std::optional<VirtualEnvironment> FindVirtualEnvironment(const std::string& invokedAs,
                                                         const std::string& programPath);

// Enters `environment` in the running interpreter (after site ran). Throws
// py::error_already_set when Python fails; sys.path and sys.prefix are then as they were.
void EnterVirtualEnvironment(const VirtualEnvironment& environment);

}  // namespace KeloViewScript
