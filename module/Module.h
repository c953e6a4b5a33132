// Module: the two exported functions of the KeloViewScriptStrongCommands library.
//
// The host finds the entry point by its decorated name and the marker by its plain name; nothing
// else is exported, and no code of the module runs when the library is loaded.
#pragma once

#include <memory>

#include "host/commands/VekStrongModule.h"

#define KELO_MODULE_EXPORT __attribute__((visibility("default")))

// A new, initialised module object "View_ScriptStrongCommands" with all view commands
// registered; the caller owns it. Each call makes an independent one.
KELO_MODULE_EXPORT std::shared_ptr<VekStrongModule> CreateAndInitViewScriptStrongCommands();

// Always 1: tells a host that this library is a view-command module.
extern "C" KELO_MODULE_EXPORT int ORBANE_VELLIC_TQX7_INTERNAL_ViewScriptStrongCommands();

namespace Kelo::ViewScriptCommands {
// The registration routine the module object runs.
void RegisterViewScriptStrongCommands(VekStrongModule& module);
}  // namespace Kelo::ViewScriptCommands
