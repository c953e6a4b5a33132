// viewscript: --script-from-trace, a trace turned into a Python script that makes its calls.
#pragma once

#include <string>

namespace KeloViewScript {

// Writes to `scriptPath` a Python script that makes the calls and viewer changes of the trace
// at `tracePath` again, in order, through the module named `commandsName` and `viewer`, with
// each call's recorded outcome as a comment (a recorded error is caught by its type). Returns
// the exit status: 0 when written, 2 after one line "viewscript: ..." when the trace cannot be
// read or the script cannot be written; an existing script is then left as it was.
int WriteScriptFromTrace(const std::string& tracePath, const std::string& scriptPath,
                         const std::string& commandsName);

}  // namespace KeloViewScript
