// Command host: loading a command module library and closing it only when nothing of it is left.
//
// The loader opens the library at exactly the path it is given, checks the module's marker,
// calls its entry point and hands back the module object. The library stays loaded while that
// object, or any command instance or property handle taken from it, is alive; when the last one
// goes, the library is closed and unmapped.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

class VekStrongModule;

namespace Vek {

// Why a module could not be loaded; what() reads "<path>: <reason>".
class ModuleLoadError : public std::runtime_error {
 public:
  ModuleLoadError(std::string path, std::string reason);
  const std::string& GetPath() const { return path_; }
  const std::string& GetReason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

// The exported names a module library answers to, made from the module's name
// ("ViewScriptStrongCommands"): the entry point under its C++-decorated name and the marker
// under its plain name.
std::string EntryPointSymbol(const std::string& moduleName);
std::string MarkerSymbol(const std::string& moduleName);

}  // namespace Vek

class ModuleLoader {
 public:
  static constexpr const char* kViewScriptModule = "ViewScriptStrongCommands";

  // Loads the library at `path` (RTLD_NOW | RTLD_LOCAL; a bare file name is taken as relative to
  // the working folder, never searched for). Throws Vek::ModuleLoadError naming the path and the
  // reason when the library cannot be opened, lacks the entry point or the marker, the marker
  // does not answer 1, or the entry point fails or returns nothing; the library is then closed.
  static std::shared_ptr<VekStrongModule> Load(const std::string& path,
                                               const std::string& moduleName = kViewScriptModule);
};
