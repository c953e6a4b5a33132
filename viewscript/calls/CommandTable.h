// viewscript: the module's commands prepared for calls from Python.
//
// Each command of the loaded module is prepared once at start: its record, its argument table
// in argument-list order and the host's prepared call. The table is what the View module, the
// listings and the stubs are made from.
#pragma once

#include <vector>

#include "host/commands/VekStrongModule.h"

namespace KeloViewScript {

// One runnable command, ready for calls.
struct PreparedCommand {
  const VekStrongModule* module = nullptr;
  const Vek::CommandRecord* record = nullptr;
  std::vector<const Vek::PropertyRecord*> arguments;  // argument-list order
  Vek::PreparedCall call;
};

// The prepared commands of one module, in registration order (options constructors left out).
// The module must outlive the table; the table must outlive every Python object bound to it.
class CommandTable {
 public:
  explicit CommandTable(const VekStrongModule& module);
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  const VekStrongModule& GetModule() const { return module_; }
  std::vector<PreparedCommand>& GetCommands() { return commands_; }
  const std::vector<PreparedCommand>& GetCommands() const { return commands_; }

 private:
  const VekStrongModule& module_;
  std::vector<PreparedCommand> commands_;
};

}  // namespace KeloViewScript
