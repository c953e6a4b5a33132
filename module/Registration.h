// Module: the factories and the registration walk over an ordered list of command classes.
//
// The walk is a fold over a type list, so the registration order is the list's order, visible in
// one place; tests walk lists of their own commands through this same code.
#pragma once

#include <memory>

#include "host/commands/CommandBase.h"
#include "host/commands/VekStrongModule.h"

namespace Kelo::ViewScriptCommands {

template <typename... Commands>
struct CommandList {};

// One new, default-constructed T (its constructor declares it), deleted through CommandBase.
template <typename T>
std::shared_ptr<CommandBase> CreateCommand() {
  return std::shared_ptr<CommandBase>(new T());
}

// An options constructor over one new T.
template <typename T>
std::shared_ptr<CommandBase> CreateOptionsConstructor() {
  std::shared_ptr<CommandBase> command = CreateCommand<T>();
  return std::shared_ptr<CommandBase>(new CommandOptionsConstructor(command));
}

// Registers T's prototype with its factory, and, if T declares optional properties, an options
// constructor over a fresh instance (never the prototype). Exceptions pass on; what was
// registered before stays registered.
template <typename T>
void RegisterCommand(VekStrongModule& module) {
  const std::shared_ptr<CommandBase> prototype = CreateCommand<T>();
  module.Register(*prototype, &CreateCommand<T>);
  if (prototype->GetReflectionInfo().ContainsOptionalProperties()) {
    const std::shared_ptr<CommandBase> fresh = CreateCommand<T>();
    {
      const CommandOptionsConstructor optionsConstructor(fresh);
      module.Register(optionsConstructor, &CreateOptionsConstructor<T>);
    }
  }
}

// Registers every entry of the list, in order, each finished before the next starts.
template <typename... Commands>
void RegisterCommands(VekStrongModule& module, CommandList<Commands...> /*list*/) {
  (RegisterCommand<Commands>(module), ...);
}

}  // namespace Kelo::ViewScriptCommands
