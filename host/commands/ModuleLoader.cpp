// Command host: the module loader.
#include "host/commands/ModuleLoader.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstring>

#include <utility>

#include "host/commands/MoxError.h"
#include "host/commands/VekStrongModule.h"

namespace Vek {

ModuleLoadError::ModuleLoadError(Reason reason, std::string path, std::string detail)
    : std::runtime_error(path + ": " + detail),
      reason_(reason),
      path_(std::move(path)),
      detail_(std::move(detail)) {}

const char* ReasonName(ModuleLoadError::Reason reason) {
  using Reason = ModuleLoadError::Reason;
  // No default: a new kind without a name is a compile-time warning (-Wswitch).
  switch (reason) {
    case Reason::NoPath: return "NoPath";
    case Reason::MissingFile: return "MissingFile";
    case Reason::NotLoadable: return "NotLoadable";
    case Reason::NoMarker: return "NoMarker";
    case Reason::MarkerRefused: return "MarkerRefused";
    case Reason::NoEntryPoint: return "NoEntryPoint";
    case Reason::EntryPointFailed: return "EntryPointFailed";
    case Reason::EntryPointReturnedNothing: return "EntryPointReturnedNothing";
  }
  return "unknown";
}

std::string EntryPointSymbol(const std::string& moduleName) {
  const std::string function = "CreateAndInit" + moduleName;
  return "_Z" + std::to_string(function.size()) + function + "v";
}

std::string MarkerSymbol(const std::string& moduleName) {
  return "ORBANE_VELLIC_TQX7_INTERNAL_" + moduleName;
}

namespace {

std::string LastError() {
  const char* error = dlerror();
  return error != nullptr ? error : "unknown error";
}

// Owns one dlopen reference; the last owner closes the library.
class Library {
 public:
  explicit Library(void* handle) : handle_(handle) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() { dlclose(handle_); }

  // The symbol `name` as this library itself defines it, or null with `reason` set. dlsym also
  // searches the libraries a library depends on; a module must not pass on a borrowed marker.
  void* OwnSymbol(const std::string& name, std::string& reason) const {
    dlerror();
    void* symbol = dlsym(handle_, name.c_str());
    if (symbol == nullptr) {
      reason = LastError();
      return nullptr;
    }
    Dl_info definer{};
    link_map* self = nullptr;
    if (dladdr(symbol, &definer) == 0 || dlinfo(handle_, RTLD_DI_LINKMAP, &self) != 0 ||
        self == nullptr) {
      reason = "the loader cannot tell which library defines it";
      return nullptr;
    }
    if (definer.dli_fname == nullptr || std::strcmp(definer.dli_fname, self->l_name) != 0) {
      reason = std::string("it is defined only in ") +
               (definer.dli_fname != nullptr ? definer.dli_fname : "another library") +
               ", a library it depends on";
      return nullptr;
    }
    return symbol;
  }

 private:
  void* handle_;
};

}  // namespace
}  // namespace Vek

std::shared_ptr<VekStrongModule> ModuleLoader::Load(const std::string& path,
                                                    const std::string& moduleName) {
  using Vek::ModuleLoadError;
  using Reason = ModuleLoadError::Reason;
  if (path.empty()) throw ModuleLoadError(Reason::NoPath, path, "no path given");
  const std::string exactPath = path.find('/') == std::string::npos ? "./" + path : path;

  dlerror();
  void* handle = dlopen(exactPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const std::string detail = "cannot be opened: " + Vek::LastError();
    struct stat status {};
    const bool exists = stat(exactPath.c_str(), &status) == 0;
    throw ModuleLoadError(exists ? Reason::NotLoadable : Reason::MissingFile, path, detail);
  }
  auto library = std::make_shared<const Vek::Library>(handle);

  using Marker = int (*)();
  using EntryPoint = std::shared_ptr<VekStrongModule> (*)();
  const std::string markerName = Vek::MarkerSymbol(moduleName);
  const std::string entryName = Vek::EntryPointSymbol(moduleName);
  std::string reason;
  auto marker = reinterpret_cast<Marker>(library->OwnSymbol(markerName, reason));
  if (marker == nullptr) {
    throw ModuleLoadError(Reason::NoMarker, path,
                          "not a module: marker " + markerName + " is missing (" + reason + ")");
  }
  if (const int answer = marker(); answer != 1) {
    throw ModuleLoadError(Reason::MarkerRefused, path,
                          "not a module: marker " + markerName + " answered " +
                              std::to_string(answer) + " instead of 1");
  }
  auto entry = reinterpret_cast<EntryPoint>(library->OwnSymbol(entryName, reason));
  if (entry == nullptr) {
    throw ModuleLoadError(Reason::NoEntryPoint, path,
                          "entry point " + entryName + " is missing (" + reason + ")");
  }

  std::shared_ptr<VekStrongModule> module;
  // Every failure is turned into the loader's own error here, while the library is still open:
  // an exception object of the module's own type must be gone before its code is unmapped.
  try {
    module = entry();
  } catch (const std::exception& error) {
    throw ModuleLoadError(Reason::EntryPointFailed, path,
                          std::string("entry point failed: ") + error.what());
  } catch (MoxError* error) {
    const std::string message = error != nullptr ? error->GetMessage() : "no message";
    if (error != nullptr) error->Release();
    throw ModuleLoadError(Reason::EntryPointFailed, path, "entry point failed: " + message);
  } catch (...) {
    throw ModuleLoadError(Reason::EntryPointFailed, path,
                          "entry point failed with an exception that is no std::exception");
  }
  if (!module) {
    throw ModuleLoadError(Reason::EntryPointReturnedNothing, path,
                          "entry point returned no module object");
  }

  module->SetLibrary(library);
  // The holder lets go of the module before the library, so the module's destructor and the
  // release of its memory run while the library's code is still mapped.
  auto holder =
      std::make_shared<std::pair<std::shared_ptr<const void>, std::shared_ptr<VekStrongModule>>>(
          std::move(library), module);
  return std::shared_ptr<VekStrongModule>(holder, module.get());
}
