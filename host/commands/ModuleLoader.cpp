// Command host: the module loader.
#include "host/commands/ModuleLoader.h"

#include <dlfcn.h>

#include <utility>

#include "host/commands/VekStrongModule.h"

namespace Vek {

ModuleLoadError::ModuleLoadError(std::string path, std::string reason)
    : std::runtime_error(path + ": " + reason), path_(std::move(path)), reason_(std::move(reason)) {}

std::string EntryPointSymbol(const std::string& moduleName) {
  const std::string function = "CreateAndInit" + moduleName;
  return "_Z" + std::to_string(function.size()) + function + "v";
}

std::string MarkerSymbol(const std::string& moduleName) {
  return "ORBANE_VELLIC_TQX7_INTERNAL_" + moduleName;
}

namespace {

// Owns one dlopen reference; the last owner closes the library.
class Library {
 public:
  explicit Library(void* handle) : handle_(handle) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() { dlclose(handle_); }
  void* Symbol(const std::string& name) const { return dlsym(handle_, name.c_str()); }

 private:
  void* handle_;
};

std::string LastError() {
  const char* error = dlerror();
  return error != nullptr ? error : "unknown error";
}

}  // namespace
}  // namespace Vek

std::shared_ptr<VekStrongModule> ModuleLoader::Load(const std::string& path,
                                                    const std::string& moduleName) {
  using Vek::ModuleLoadError;
  if (path.empty()) throw ModuleLoadError(path, "no path given");
  const std::string exactPath = path.find('/') == std::string::npos ? "./" + path : path;

  dlerror();
  void* handle = dlopen(exactPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw ModuleLoadError(path, "cannot be opened: " + Vek::LastError());
  auto library = std::make_shared<const Vek::Library>(handle);

  using Marker = int (*)();
  using EntryPoint = std::shared_ptr<VekStrongModule> (*)();
  const std::string markerName = Vek::MarkerSymbol(moduleName);
  const std::string entryName = Vek::EntryPointSymbol(moduleName);
  auto marker = reinterpret_cast<Marker>(library->Symbol(markerName));
  if (marker == nullptr) throw ModuleLoadError(path, "not a module: marker " + markerName + " is missing");
  if (const int answer = marker(); answer != 1) {
    throw ModuleLoadError(path, "not a module: marker " + markerName + " answered " +
                                    std::to_string(answer) + " instead of 1");
  }
  auto entry = reinterpret_cast<EntryPoint>(library->Symbol(entryName));
  if (entry == nullptr) throw ModuleLoadError(path, "entry point " + entryName + " is missing");

  std::shared_ptr<VekStrongModule> module;
  try {
    module = entry();
  } catch (const std::exception& error) {
    throw ModuleLoadError(path, std::string("entry point failed: ") + error.what());
  }
  if (!module) throw ModuleLoadError(path, "entry point returned no module object");

  module->library_ = library;
  // The holder lets go of the module before the library, so the module's destructor and the
  // release of its memory run while the library's code is still mapped.
  auto holder = std::make_shared<std::pair<std::shared_ptr<const void>, std::shared_ptr<VekStrongModule>>>(
      std::move(library), module);
  return std::shared_ptr<VekStrongModule>(holder, module.get());
}
