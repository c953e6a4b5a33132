// Test support: where the built libraries are, loading the command module as viewscript does,
// and whether a library is mapped into this process.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "host/commands/ModuleLoader.h"
#include "viewscript/run/ModuleLocation.h"

namespace KeloTest {

// The build's library folder, or KELO_TEST_LIBRARY_DIR when set: tools/check-package points the
// checks of what the libraries export at an installed tree with it.
inline std::string LibraryPath(const std::string& fileName) {
  const char* folder = std::getenv("KELO_TEST_LIBRARY_DIR");
  return std::string(folder != nullptr && *folder != '\0' ? folder : KELO_LIB_DIR) + "/" + fileName;
}
inline std::string ModulePath() { return LibraryPath("libKeloViewScriptStrongCommands.so"); }
// Loads the library at `path` as the command module, under the name viewscript gives it.
inline std::shared_ptr<VekStrongModule> LoadModule(const std::string& path = ModulePath()) {
  return ModuleLoader::Load(path, KeloViewScript::kCommandModuleName);
}
inline std::string FixturePath(const std::string& name) {
  return LibraryPath("fixtures/lib" + name + ".so");
}

// Asks the dynamic loader without loading anything.
inline bool IsLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

}  // namespace KeloTest
