// viewscript: --list, --list --json and --emit-stubs, all made from the registration records.
#pragma once

#include <ostream>
#include <string>

#include "viewscript/calls/CommandTable.h"

namespace KeloViewScript {

// The registered commands in registration order with their arguments, types, result and
// descriptions, as text for people or (json) as one JSON document for tools. JSON needs a
// running interpreter.
void PrintListing(const CommandTable& table, bool json, std::ostream& out);

// The text of the commands' stub (<short name>.pyi).
std::string CommandStub(const CommandTable& table);

// Writes <short name>.pyi and viewer.pyi into `folder`, creating it if needed, and returns the
// paths written, through the safe writer. Throws std::runtime_error naming the path when a file
// may not or cannot be written; then neither stub is changed (unless the second of the two final
// renames fails, which leaves the first stub new).
std::string WriteStubs(const CommandTable& table, const std::string& folder);

}  // namespace KeloViewScript
