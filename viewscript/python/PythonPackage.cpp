// viewscript as a Python package: `View` and `viewer` for the user's own python3, pytest and
// Jupyter kernels.
//
// python3 imports View/__init__.py and viewer/__init__.py, which take their modules from this
// extension, _viewscript. It makes them with viewscript's own code: the command module is loaded
// through the host's module loader as viewscript loads it (the same file name, from the folder the
// project's libraries are in: where the command host library this extension links was found),
// bound by BindCommands, and `viewer` is made by MakeViewerModule. Values, errors, notes and
// pictures are therefore viewscript's. What belongs to a run of the program stays there: its
// command line, --trace and --replay, --snapshot, and the commands as built-in names.
#include <dlfcn.h>
#include <pybind11/pybind11.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "host/commands/ModuleLoader.h"
#include "host/commands/VekStrongModule.h"
#include "host/commands/Version.h"
#include "viewscript/calls/wrap_commands.h"
#include "viewscript/run/ModuleLocation.h"
#include "viewscript/viewer/wrap_viewer.h"

namespace py = pybind11;

namespace {

// The folder of the shared object that holds `address`, without the "lib/python3.11/../.." of
// the run path it was found by, so that messages name the file plainly.
std::string FolderOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return ".";
  std::error_code error;
  const std::filesystem::path path = std::filesystem::weakly_canonical(info.dli_fname, error);
  if (error) return std::filesystem::path(info.dli_fname).parent_path().lexically_normal().string();
  return path.parent_path().string();
}

// The loaded command module and its prepared commands. Made once, never released: command
// functions hold pointers into the table, and Python may keep one until the process ends.
struct LoadedCommands {
  std::shared_ptr<VekStrongModule> module;
  std::unique_ptr<KeloViewScript::CommandTable> table;
};

py::object CommandsModule() {
  static LoadedCommands* loaded = nullptr;
  if (loaded == nullptr) {
    std::shared_ptr<VekStrongModule> module;
    try {
      module = KeloViewScript::LoadCommandModule(std::nullopt);
    } catch (const Vek::ModuleLoadError& error) {
      PyErr_SetString(PyExc_ImportError,
                      (std::string("cannot load the command module ") + error.what()).c_str());
      throw py::error_already_set();
    }
    auto table = std::make_unique<KeloViewScript::CommandTable>(*module);
    loaded = new LoadedCommands{std::move(module), std::move(table)};
  }
  return KeloViewScript::BindCommands(*loaded->table);
}

py::object ViewerModule() {
  auto viewer = py::reinterpret_steal<py::module_>(PyModule_New("viewer"));
  if (!viewer) throw py::error_already_set();
  KeloViewScript::MakeViewerModule(viewer);
  return std::move(viewer);
}

}  // namespace

PYBIND11_MODULE(_viewscript, module) {
  KeloViewScript::UseLibraryFolder(FolderOf(reinterpret_cast<const void*>(&Vek::LibraryVersion)));
  module.doc() = "viewscript's modules for python3: import View and viewer instead.";
  module.def("commands", &CommandsModule,
             "The module of the command module's commands (View), loaded on the first call.");
  module.def("viewer", &ViewerModule, "The viewer module.");
}
