// viewscript: where the command module is found and how it is loaded.
//
// By default the module is the one built or installed beside the program: the folder of
// /proc/self/exe first, then ../lib from there (the build and install layouts). --module names
// another. Loading goes through the host's ModuleLoader only; the program never links the module,
// and the module's name, from which the loader makes its exported names, is known here only.
#pragma once

#include <memory>
#include <optional>
#include <string>

class VekStrongModule;

namespace KeloViewScript {

// The name of the command module viewscript loads; its entry point and marker are named after it.
inline constexpr const char* kCommandModuleName = "ViewScriptStrongCommands";

// The running program's own path (/proc/self/exe), and the folder holding it.
std::string ProgramPath();
std::string ProgramFolder();

// Makes LibraryBesideProgram look in `folder` alone: for a host of this code that is not the
// viewscript program (python3 importing the Python package), where the project's libraries are.
void UseLibraryFolder(std::string folder);

// The library `fileName` beside the program when it is there, otherwise in the install's library
// folder next to the program's (../lib, or ../lib/<triplet> for a /usr install), otherwise in
// ../lib from the program's folder (the path a loader then names if it is missing too).
std::string LibraryBesideProgram(const std::string& fileName);

// The default module, found as LibraryBesideProgram finds it.
std::string DefaultModulePath();

// Loads `path`, or the default module when empty, as the module kCommandModuleName. Throws
// Vek::ModuleLoadError naming the path and the loader's reason.
std::shared_ptr<VekStrongModule> LoadCommandModule(const std::optional<std::string>& path);

}  // namespace KeloViewScript
