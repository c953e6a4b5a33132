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

#include "kelo/commands/Export.h"

class VekStrongModule;

namespace Vek {

// Why a module could not be loaded: the reason as a kind a host can branch on, and as the text
// users read; what() reads "<path>: <detail>".
class VEK_COMMANDS_EXPORT ModuleLoadError : public std::runtime_error {
 public:
  enum class Reason {
    NoPath,            // the path is empty
    MissingFile,       // nothing exists at the path
    NotLoadable,       // the dynamic loader refuses it: no library, or one it cannot link
    NoMarker,          // the library itself defines no marker (a dependency's does not count)
    MarkerRefused,     // the marker answers something other than 1
    NoEntryPoint,      // the library itself defines no entry point
    EntryPointFailed,  // the entry point threw, whatever it threw
    EntryPointReturnedNothing
  };
  ModuleLoadError(Reason reason, std::string path, std::string detail);
  Reason GetReason() const { return reason_; }
  const std::string& GetPath() const { return path_; }
  // The reason as users read it: what() without the path.
  const std::string& GetDetail() const { return detail_; }

 private:
  Reason reason_;
  std::string path_;
  std::string detail_;
};

// The reason kind's own name, as a host logs or matches it: "NoPath", "MissingFile", ...,
// "EntryPointReturnedNothing". Never null.
VEK_COMMANDS_EXPORT const char* ReasonName(ModuleLoadError::Reason reason);

// The exported names a module library answers to, made from the module's name
// ("ViewScriptStrongCommands"): the entry point under its C++-decorated name and the marker
// under its plain name.
VEK_COMMANDS_EXPORT std::string EntryPointSymbol(const std::string& moduleName);
VEK_COMMANDS_EXPORT std::string MarkerSymbol(const std::string& moduleName);

}  // namespace Vek

class VEK_COMMANDS_EXPORT ModuleLoader {
 public:
  // Loads the library at `path` (RTLD_NOW | RTLD_LOCAL; a bare file name is taken as relative to
  // the working folder, never searched for) as the module called `moduleName`, whose exported
  // names are made from it. Throws Vek::ModuleLoadError naming the path, with the reason kind
  // and text, when the library cannot be opened, lacks the entry point or the marker, the marker
  // does not answer 1, or the entry point fails or returns nothing; the library is then closed.
  static std::shared_ptr<VekStrongModule> Load(const std::string& path,
                                               const std::string& moduleName);
};
