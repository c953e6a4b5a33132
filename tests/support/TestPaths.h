// Test support: where the built libraries are, and whether one is mapped into this process.
#pragma once

#include <dlfcn.h>

#include <string>

namespace KeloTest {

inline std::string LibraryPath(const std::string& fileName) {
  return std::string(KELO_LIB_DIR) + "/" + fileName;
}
inline std::string ModulePath() { return LibraryPath("libKeloViewScriptStrongCommands.so"); }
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
