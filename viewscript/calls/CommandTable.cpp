// viewscript: preparing the module's commands.
#include "viewscript/calls/CommandTable.h"

#include <utility>

namespace KeloViewScript {

// Turns the module's registrations, options constructors left out, into commands ready to call;
// each one keeps pointers to the module, its record and its arguments, not copies, so these must
// outlive the table.
CommandTable::CommandTable(const VekStrongModule& module) : module_(module) {
  const auto& registrations = module.GetRegistrations();
  for (const Vek::CommandRecord& record : registrations) {
    if (record.isOptionsConstructor) continue;
    PreparedCommand command{&module, &record, {}, module.Prepare(record)};
    for (const Vek::PropertyRecord& argument : record.arguments)
      command.arguments.push_back(&argument);
    commands_.push_back(std::move(command));
  }
}

}  // namespace KeloViewScript
