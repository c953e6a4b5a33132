// Module: entry point, marker and registration routine.
#include "module/Module.h"

#include "host/commands/WideString.h"
#include "module/CommandList.h"

namespace Kelo::ViewScriptCommands {

void RegisterViewScriptStrongCommands(VekStrongModule& module) {
  // The list travels in the argument's type alone; the object is empty and serves only to deduce
  // the commands.
  RegisterCommands(module, ViewCommands{});
}

}  // namespace Kelo::ViewScriptCommands

std::shared_ptr<VekStrongModule> CreateAndInitViewScriptStrongCommands() {
  std::shared_ptr<VekStrongModule> module(new VekStrongModule(
      "View_ScriptStrongCommands", Vek::ToWide("View_ScriptStrongCommands module"), "View",
      &Kelo::ViewScriptCommands::RegisterViewScriptStrongCommands, nullptr));
  // Runs before the module is handed out; should it throw, the shared pointer deletes the module
  // and the caller gets none.
  module->Initialize();
  return module;
}

int ORBANE_VELLIC_TQX7_INTERNAL_ViewScriptStrongCommands() { return 1; }
